// Reads a GS2 bytecode file: framing checks, instruction decoding, block
// starts, the raw block graph and which function owns which block.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common.h"
#include "graph.h"
#include "instruction.h"

namespace zorvan {

// An in-memory readable byte stream.
class ByteStream {
 public:
  explicit ByteStream(std::string_view data) : data_(data) {}
  // Exactly n bytes, or false (position left at the end) when the data ends first.
  bool read_exact(uint8_t* out, size_t n) {
    if (data_.size() - pos_ < n) {
      pos_ = data_.size();
      return false;
    }
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // Up to one byte: false at the end.
  bool read_byte(uint8_t& out);
  size_t position() const { return pos_; }
  // Total bytes in the stream, read or not.
  size_t size() const { return data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

struct GraalIoError {
  enum class Kind : uint8_t { NoNullTerminator, Io };
  Kind kind;
  std::string io_message;  // "failed to fill whole buffer"
  std::string to_string() const;
};

Result<uint8_t, GraalIoError> read_u8(ByteStream& s);
Result<uint16_t, GraalIoError> read_u16_be(ByteStream& s);
Result<uint32_t, GraalIoError> read_u32_be(ByteStream& s);
Result<int8_t, GraalIoError> read_i8(ByteStream& s);
Result<int16_t, GraalIoError> read_i16_be(ByteStream& s);
Result<int32_t, GraalIoError> read_i32_be(ByteStream& s);
struct RawString {
  std::string text;     // UTF-8 (each byte one ISO-8859-1 character)
  uint32_t raw_length;  // bytes read, terminator excluded
};
// Reads up to and including a 0x00 byte, which is not stored.
Result<RawString, GraalIoError> read_string(ByteStream& s);

enum class SectionType : uint8_t { Gs1Flags = 1, Functions = 2, Strings = 3, Instructions = 4 };
const char* section_name(SectionType t);

struct BytecodeLoaderError {
  enum class Kind : uint8_t {
    InvalidSectionType, InvalidSectionLength, StringIndexOutOfBounds, NoPreviousInstruction,
    BlockUnreachable, GraalIo, InvalidOpcode, InvalidOperand, MissingJumpTarget, StringOperandsTooLarge
  };
  Kind kind;
  uint64_t value = 0;   // section type, length, string index, address, byte limit
  uint64_t length = 0;  // string table length
  SectionType section = SectionType::Gs1Flags;
  std::optional<GraalIoError> io;
  std::optional<OpcodeError> opcode;
  std::optional<OperandError> operand;
  std::string to_string() const;
};

// Owner value of a block no function's walk reaches.
inline constexpr uint32_t kNoOwner = UINT32_MAX;

struct LoadedBytecode {
  // In file order, address == position. A deque, so that the module can take
  // instructions from the front and free them as it goes.
  std::deque<Instruction> instructions;
  std::vector<std::string> strings;
  // Functions in the order their names first appear in the function table,
  // the entry function (no name, address 0) always first. A repeated name
  // keeps its first position and its last address.
  std::vector<std::pair<std::optional<std::string>, uint64_t>> function_map;
  // Where basic blocks begin, ascending, no duplicates. The raw block graph
  // has one node per block start: node n is the block at block_starts[n].
  std::vector<uint64_t> block_starts;
  // Owner of each raw block, by node: an index into function_map, or kNoOwner
  // for a block that no function reaches.
  std::vector<uint32_t> block_to_function;

  // The greatest block start not above `address` (0 if none).
  uint64_t block_start_for(uint64_t address) const;
  // The node of the block that starts exactly at `address`.
  std::optional<NodeIndex> node_for_address(uint64_t address) const;
  // Raw block graph: the blocks a block's last instruction leads to, newest
  // edge first (its fall-through block, then its jump target). Parallel edges
  // are kept: a conditional jump to the next instruction lists that block twice.
  std::vector<NodeIndex> raw_successors(NodeIndex node) const;
  bool is_block_reachable(uint64_t address) const;
  Result<std::optional<std::string>, BytecodeLoaderError> function_name_for_address(uint64_t address) const;
  std::optional<uint64_t> function_address(const std::string& name) const;

  // name -> position in function_map, for named functions.
  std::unordered_map<std::string, uint32_t> function_index;
};

// Every String operand holds its own copy of a string-table entry, and later
// stages grow with those copies, so their total size is bounded: at most this
// many bytes per byte of input, and never less than kStringOperandFloor.
inline constexpr uint64_t kStringOperandsPerInputByte = 16;
inline constexpr uint64_t kStringOperandFloor = uint64_t{32} << 20;  // 32 MiB
// The bound on the total bytes of String operands for an input of this size.
constexpr uint64_t string_operand_limit(uint64_t input_size) {
  return input_size > kStringOperandFloor / kStringOperandsPerInputByte ? input_size * kStringOperandsPerInputByte
                                                                         : kStringOperandFloor;
}

// Reads four sections from the stream's current position; bytes after the
// fourth are left unread. Warnings go to the "bytecode_loader" log target.
// Fails with StringOperandsTooLarge once the String operands would together
// exceed string_operand_limit(stream.size()) bytes.
Result<LoadedBytecode, BytecodeLoaderError> load_bytecode(ByteStream& stream);

}  // namespace zorvan
