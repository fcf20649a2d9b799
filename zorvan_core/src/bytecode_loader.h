// Reads a GS2 bytecode file: framing checks, instruction decoding, block
// starts, the raw block graph and which function owns which block.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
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
  // The bytes up to the next 0x00 byte, which is read too but not kept; false
  // (position left at the end) when no 0x00 byte follows.
  bool read_until_nul(std::string_view& out);
  size_t position() const { return pos_; }
  // The bytes not read yet, and moving past `n` of them (at most all).
  std::string_view unread() const { return data_.substr(pos_); }
  void skip(size_t n) { pos_ += n; }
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

// The instructions of a file in address order (an instruction's address is
// its index). They are kept in chunks of at most kChunk instructions, so an
// instruction never moves once added, and the module frees the chunks it has
// taken the instructions from while it builds its blocks.
class InstructionList {
 public:
  static constexpr size_t kChunkBits = 10;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;  // 1,024 instructions, 64 KiB

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Instruction& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const Instruction& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  Instruction& back() { return (*this)[size_ - 1]; }
  const Instruction& back() const { return (*this)[size_ - 1]; }

  // At most `count` more instructions will be added: a new chunk holds room
  // for no more than that (a small file takes a small chunk). A hint only.
  void expect(size_t count) { expected_ = size_ + count; }
  // Appends an instruction without operand at address size().
  Instruction& add(Opcode opcode) {
    if ((size_ & (kChunk - 1)) == 0) start_chunk();
    Instruction& added = chunks_.back().emplace_back(opcode, size_, std::nullopt);
    ++size_;
    return added;
  }
  // Moves the instructions [begin, end) to the end of `out`.
  void move_to(size_t begin, size_t end, std::vector<Instruction>& out);
  // Frees every chunk that holds only instructions below `end`: those are
  // never read again.
  void release_below(size_t end);

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Instruction;
    using difference_type = std::ptrdiff_t;
    using pointer = const Instruction*;
    using reference = const Instruction&;
    const_iterator() = default;
    const_iterator(const InstructionList* list, size_t index) : list_(list), index_(index) {}
    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const InstructionList* list_ = nullptr;
    size_t index_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  void start_chunk();

  std::vector<std::vector<Instruction>> chunks_;
  size_t size_ = 0;
  size_t expected_ = 0;
  size_t released_ = 0;  // chunks freed by release_below
};

// Owner value of a block no function's walk reaches.
inline constexpr uint32_t kNoOwner = UINT32_MAX;

struct LoadedBytecode {
  // In file order, address == position.
  InstructionList instructions;
  std::vector<std::string> strings;
  // Functions in the order their names first appear in the function table,
  // the entry function (no name, address 0) always first. A repeated name
  // keeps its first position and its last address.
  std::vector<std::pair<std::optional<std::string>, uint64_t>> function_map;
  // Where basic blocks begin, ascending, no duplicates. The raw block graph
  // has one node per block start: node n is the block at block_starts[n].
  std::vector<uint64_t> block_starts;
  // The node of the block that starts at each address up to the instruction
  // count, kNoIndex where none starts (block starts beyond the count are
  // found in block_starts).
  std::vector<NodeIndex> node_at_address;
  // Owner of each raw block, by node: an index into function_map, or kNoOwner
  // for a block that no function reaches.
  std::vector<uint32_t> block_to_function;

  // The greatest block start not above `address` (0 if none).
  uint64_t block_start_for(uint64_t address) const;
  // The node of the block that starts exactly at `address`.
  std::optional<NodeIndex> node_for_address(uint64_t address) const {
    if (address < node_at_address.size()) {
      const NodeIndex node = node_at_address[address];
      if (node == kNoIndex) return std::nullopt;
      return node;
    }
    return node_beyond(address);
  }
  // Raw block graph: the blocks a block's last instruction leads to, newest
  // edge first (its fall-through block, then its jump target). Parallel edges
  // are kept: a conditional jump to the next instruction lists that block twice.
  std::vector<NodeIndex> raw_successors(NodeIndex node) const;
  bool is_block_reachable(uint64_t address) const;
  Result<std::optional<std::string>, BytecodeLoaderError> function_name_for_address(uint64_t address) const;
  std::optional<uint64_t> function_address(const std::string& name) const;

  // node_for_address for an address the table does not cover.
  std::optional<NodeIndex> node_beyond(uint64_t address) const;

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
