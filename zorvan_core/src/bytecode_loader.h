// Reads a GS2 bytecode file: framing checks, instruction decoding, block
// starts, the raw block graph and which function owns which block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
  bool read_exact(uint8_t* out, size_t n);
  // Up to one byte: false at the end.
  bool read_byte(uint8_t& out);
  size_t position() const { return pos_; }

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
Result<RawString, GraalIoError> read_string(ByteStream& s);

enum class SectionType : uint8_t { Gs1Flags = 1, Functions = 2, Strings = 3, Instructions = 4 };
const char* section_name(SectionType t);

struct BytecodeLoaderError {
  enum class Kind : uint8_t {
    InvalidSectionType, InvalidSectionLength, StringIndexOutOfBounds, NoPreviousInstruction,
    BlockUnreachable, GraalIo, InvalidOpcode, InvalidOperand, MissingJumpTarget
  };
  Kind kind;
  uint64_t value = 0;   // section type, length, string index, address
  uint64_t length = 0;  // string table length
  SectionType section = SectionType::Gs1Flags;
  std::optional<GraalIoError> io;
  std::optional<OpcodeError> opcode;
  std::optional<OperandError> operand;
  std::string to_string() const;
};

struct LoadedBytecode {
  std::vector<Instruction> instructions;
  std::vector<std::string> strings;
  // Function table entries in the order their names first appear, the entry
  // function (no name, address 0) first.
  std::vector<std::pair<std::optional<std::string>, uint64_t>> function_map;
  std::set<uint64_t> block_starts;
  // Owner per reachable block start (nullopt name = entry function).
  std::map<uint64_t, std::optional<std::string>> block_to_function;

  // The greatest block start not above `address` (0 if none).
  uint64_t block_start_for(uint64_t address) const;
  bool is_block_reachable(uint64_t address) const;
  Result<std::optional<std::string>, BytecodeLoaderError> function_name_for_address(uint64_t address) const;
  std::optional<uint64_t> function_address(const std::string& name) const;
};

Result<LoadedBytecode, BytecodeLoaderError> load_bytecode(ByteStream& stream);

}  // namespace zorvan
