#include "bytecode_loader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "logging.h"

namespace zorvan {

namespace {

constexpr std::string_view kLogTarget = "bytecode_loader";

GraalIoError short_read() { return GraalIoError{GraalIoError::Kind::Io, "failed to fill whole buffer"}; }

// A big-endian number into `out`; false after a short read.
template <class T>
bool read_be_into(ByteStream& s, T& out) {
  std::array<uint8_t, sizeof(T)> bytes;
  if (!s.read_exact(bytes.data(), bytes.size())) return false;
  std::make_unsigned_t<T> value = 0;
  for (uint8_t b : bytes) value = static_cast<std::make_unsigned_t<T>>((value << 8) | b);
  out = static_cast<T>(value);
  return true;
}

template <class T>
Result<T, GraalIoError> read_be(ByteStream& s) {
  T value{};
  if (!read_be_into(s, value)) return unexpected(short_read());
  return value;
}

BytecodeLoaderError loader_error(BytecodeLoaderError::Kind kind, uint64_t value = 0) {
  return BytecodeLoaderError{kind, value, 0, SectionType::Gs1Flags, std::nullopt, std::nullopt, std::nullopt};
}

BytecodeLoaderError io_error(GraalIoError error) {
  auto e = loader_error(BytecodeLoaderError::Kind::GraalIo);
  e.io = std::move(error);
  return e;
}

BytecodeLoaderError section_length_error(SectionType section, uint64_t value) {
  auto e = loader_error(BytecodeLoaderError::Kind::InvalidSectionLength, value);
  e.section = section;
  return e;
}

BytecodeLoaderError operand_error(OperandError error) {
  auto e = loader_error(BytecodeLoaderError::Kind::InvalidOperand);
  e.operand = std::move(error);
  return e;
}

// What an instruction-section byte is, by byte value: the loader's loop over
// every byte of the section asks this once.
enum class ByteKind : uint8_t { Invalid, Plain, BlockEnd, Jump, Carrier };
constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<bool, 256> opcode{};
#define ZV_OPCODE(name, byte, ...) opcode[byte] = true;
#define ZV_BUILTIN(name, byte, ...) opcode[byte] = true;
#include "opcodes.def"
  std::array<ByteKind, 256> kinds{};
  for (size_t b = 0; b < kinds.size(); ++b) {
    if (!opcode[b]) continue;
    const auto op = static_cast<Opcode>(b);
    kinds[b] = is_operand_carrier(op) ? ByteKind::Carrier
               : takes_jump_target(op) ? ByteKind::Jump
               : is_block_end(op)      ? ByteKind::BlockEnd
                                       : ByteKind::Plain;
  }
  return kinds;
}();

// Every read failure while loading is a GraalIo error.
#define ZV_READ(...)                                                                   \
  ({                                                                                   \
    auto zv_read_result_ = (__VA_ARGS__);                                              \
    if (!zv_read_result_) return unexpected(io_error(std::move(zv_read_result_).error())); \
    std::move(zv_read_result_).value();                                                \
  })

// Debug form of an optional function name, as the warnings show it:
// None, or Some("name").
std::string debug_name(const std::optional<std::string>& name) {
  return name ? "Some(" + quoted(*name, QuoteStyle::Debug) + ")" : "None";
}


// Raw block graph edges of a block, newest first, into `out`; returns how many.
// Only the last instruction of a block has edges: every jump ends its block,
// and a fall-through edge exists only into a block start.
size_t raw_edges(const LoadedBytecode& code, NodeIndex node, std::array<NodeIndex, 2>& out) {
  const auto& starts = code.block_starts;
  const auto& instructions = code.instructions;
  const uint64_t begin = starts[node];
  uint64_t end = node + 1 < starts.size() ? starts[node + 1] : instructions.size();
  end = std::min<uint64_t>(end, instructions.size());
  if (begin >= end) return 0;
  size_t n = 0;
  const BlockExits exits = block_exits(instructions[end - 1]);
  if (exits.fallthrough && node + 1 < starts.size() && starts[node + 1] == *exits.fallthrough) out[n++] = node + 1;
  if (exits.jump) {
    if (auto target = code.node_for_address(*exits.jump)) out[n++] = *target;
  }
  return n;
}

class Loader {
 public:
  explicit Loader(ByteStream& stream) : s_(stream), string_operand_budget_(string_operand_limit(stream.size())) {
    // The entry function is always walked first, whatever the sections hold.
    out_.function_map.emplace_back(std::nullopt, 0);
  }

  Result<LoadedBytecode, BytecodeLoaderError> run() {
    for (int section = 0; section < 4; ++section) {
      const uint32_t type = ZV_READ(read_u32_be(s_));
      switch (type) {
        case 1: ZV_TRY_VOID(read_flags()); break;
        case 2: ZV_TRY_VOID(read_functions()); break;
        case 3: ZV_TRY_VOID(read_strings()); break;
        case 4: ZV_TRY_VOID(read_instructions()); break;
        default: return unexpected(loader_error(BytecodeLoaderError::Kind::InvalidSectionType, type));
      }
    }
    // A jump whose target never arrived cannot be placed in the block graph.
    note_missing_target();
    if (missing_target_) {
      return unexpected(loader_error(BytecodeLoaderError::Kind::MissingJumpTarget, *missing_target_));
    }
    out_.block_starts = sorted_block_starts();
    assign_owners();
    return std::move(out_);
  }

 private:
  Result<void, BytecodeLoaderError> read_flags() {
    const uint32_t length = ZV_READ(read_u32_be(s_));
    ZV_READ(read_u32_be(s_));  // the flags themselves are not interpreted
    if (length != 4) return unexpected(section_length_error(SectionType::Gs1Flags, length));
    return {};
  }

  Result<void, BytecodeLoaderError> read_functions() {
    const uint32_t length = ZV_READ(read_u32_be(s_));
    if (length == 0) return {};
    uint64_t consumed = 0;
    while (consumed < length) {
      const uint32_t address = ZV_READ(read_u32_be(s_));
      RawString name = ZV_READ(read_string(s_));
      consumed += 4 + uint64_t{name.raw_length} + 1;
      starts_.push_back(address);
      auto [it, inserted] =
          out_.function_index.try_emplace(name.text, static_cast<uint32_t>(out_.function_map.size()));
      if (inserted) {
        out_.function_map.emplace_back(std::move(name.text), address);
      } else {
        out_.function_map[it->second].second = address;
      }
    }
    if (consumed != length) return unexpected(section_length_error(SectionType::Functions, consumed));
    return {};
  }

  Result<void, BytecodeLoaderError> read_strings() {
    const uint32_t length = ZV_READ(read_u32_be(s_));
    if (length == 0) return {};
    uint64_t consumed = 0;
    while (consumed < length) {
      RawString str = ZV_READ(read_string(s_));
      consumed += uint64_t{str.raw_length} + 1;
      out_.strings.push_back(std::move(str.text));
    }
    if (consumed != length) return unexpected(section_length_error(SectionType::Strings, consumed));
    return {};
  }

  // A big-endian number of the operand; a short read is a GraalIo error.
  template <class T>
  Result<T, BytecodeLoaderError> operand_number() {
    T value{};
    if (!read_be_into(s_, value)) return unexpected(io_error(short_read()));
    return value;
  }

  // Reads a string index; the string-table entry a String operand copies,
  // charged to the budget.
  template <class Index>
  Result<const std::string*, BytecodeLoaderError> string_entry() {
    const uint64_t index = ZV_TRY(operand_number<Index>());
    if (index >= out_.strings.size()) {
      auto e = loader_error(BytecodeLoaderError::Kind::StringIndexOutOfBounds, index);
      e.length = out_.strings.size();
      return unexpected(std::move(e));
    }
    // Checked before the copy is made: a file that would exceed the budget
    // never holds more than the budget in operand strings.
    const std::string& entry = out_.strings[index];
    if (entry.size() > string_operand_budget_) {
      return unexpected(
          loader_error(BytecodeLoaderError::Kind::StringOperandsTooLarge, string_operand_limit(s_.size())));
    }
    string_operand_budget_ -= entry.size();
    return &entry;
  }

  // Reads the operand that follows a carrier opcode and gives it to the last
  // instruction (a jump takes a Number operand as its target); `consumed`
  // grows by the operand's size. The operand is read and checked before the
  // last instruction is looked for.
  Result<void, BytecodeLoaderError> read_operand(Opcode carrier, uint64_t& consumed) {
    auto& instructions = out_.instructions;
    int32_t number = 0;
    const std::string* entry = nullptr;
    std::optional<std::string> real;
    switch (carrier) {
      case Opcode::ImmStringByte:
        consumed += 1;
        entry = ZV_TRY(string_entry<uint8_t>());
        break;
      case Opcode::ImmStringShort:
        consumed += 2;
        entry = ZV_TRY(string_entry<uint16_t>());
        break;
      case Opcode::ImmStringInt:
        consumed += 4;
        entry = ZV_TRY(string_entry<uint32_t>());
        break;
      case Opcode::ImmByte: consumed += 1; number = ZV_TRY(operand_number<int8_t>()); break;
      case Opcode::ImmShort: consumed += 2; number = ZV_TRY(operand_number<int16_t>()); break;
      case Opcode::ImmInt: consumed += 4; number = ZV_TRY(operand_number<int32_t>()); break;
      default: {
        RawString text = ZV_READ(read_string(s_));
        consumed += uint64_t{text.raw_length} + 1;
        real = std::move(text.text);
        break;
      }
    }
    if (instructions.empty()) return unexpected(loader_error(BytecodeLoaderError::Kind::NoPreviousInstruction));
    Instruction& last = instructions.back();
    if (entry == nullptr && !real) {
      attach_number(last, number, carrier == Opcode::ImmShort);
      return {};
    }
    Operand& operand = last.operand.emplace();
    if (entry != nullptr) {
      std::get<Operand::String>(operand.value).text = *entry;
    } else {
      operand.value.emplace<Operand::Float>().text = std::move(*real);
    }
    if (takes_jump_target(last.opcode)) {
      open_jump_ = std::nullopt;
      return unexpected(operand_error(operand.get_number_value().error()));
    }
    return {};
  }

  // Gives a number operand to the last instruction; a jump takes it as its
  // target. The compiler writes jump targets as 16-bit values, so in a file
  // of more than 32,767 instructions a target above 32,767 arrives as a
  // negative short: only jump targets are unsigned, every other short keeps
  // its sign.
  void attach_number(Instruction& last, int32_t number, bool from_short) {
    const bool jump = takes_jump_target(last.opcode);
    if (from_short && jump && number < 0) number += 65536;
    last.operand.emplace().value.emplace<Operand::Number>(number);
    if (jump) {
      open_jump_ = std::nullopt;
      starts_.push_back(jump_address(number));  // a negative one fails the start check
    }
  }

  // The common operands, read from `bytes` (what follows the carrier) and
  // given to the last instruction without read_operand's error handling: a
  // number, or a String whose entry exists and fits the budget, after an
  // instruction that takes it. Returns the operand's size, or 0 where
  // read_operand must read it (it reports every error).
  size_t attach_common(Opcode carrier, std::string_view bytes) {
    auto& instructions = out_.instructions;
    size_t width = 0;
    bool text = false;
    switch (carrier) {
      case Opcode::ImmStringByte: width = 1, text = true; break;
      case Opcode::ImmStringShort: width = 2, text = true; break;
      case Opcode::ImmStringInt: width = 4, text = true; break;
      case Opcode::ImmByte: width = 1; break;
      case Opcode::ImmShort: width = 2; break;
      case Opcode::ImmInt: width = 4; break;
      default: return 0;
    }
    if (instructions.empty() || bytes.size() < width) return 0;
    uint32_t raw = 0;
    for (size_t i = 0; i < width; ++i) raw = (raw << 8) | static_cast<uint8_t>(bytes[i]);
    Instruction& last = instructions.back();
    if (text) {
      if (takes_jump_target(last.opcode) || raw >= out_.strings.size() ||
          out_.strings[raw].size() > string_operand_budget_)
        return 0;
      const std::string& entry = out_.strings[raw];
      string_operand_budget_ -= entry.size();
      std::get<Operand::String>(last.operand.emplace().value).text = entry;
      return width;
    }
    const int32_t number = width == 1   ? static_cast<int8_t>(raw)
                           : width == 2 ? static_cast<int16_t>(raw)
                                        : static_cast<int32_t>(raw);
    attach_number(last, number, width == 2);
    return width;
  }

  // Records the last instruction as the first jump without a target when it
  // is one: no operand can reach it once another instruction follows.
  void note_missing_target() {
    if (open_jump_) [[unlikely]] {
      if (!missing_target_) missing_target_ = open_jump_;
      open_jump_ = std::nullopt;
    }
  }

  Result<void, BytecodeLoaderError> read_instructions() {
    starts_.push_back(0);
    const uint32_t length = ZV_READ(read_u32_be(s_));
    auto& instructions = out_.instructions;
    // Every instruction takes at least one byte.
    instructions.expect(std::min<uint64_t>(length, s_.size() - s_.position()));
    uint64_t consumed = 0;
    while (consumed < length) {
      // This loop runs once per byte of the section: opcodes and the common
      // operands are read straight from the stream's bytes, up to an operand
      // only read_operand can take.
      const std::string_view bytes = s_.unread();
      const size_t run = static_cast<size_t>(std::min<uint64_t>(length - consumed, bytes.size()));
      if (run == 0) return unexpected(io_error(short_read()));
      size_t k = 0;
      for (; k < run; ++k) {
        const auto byte = static_cast<uint8_t>(bytes[k]);
        const ByteKind kind = kByteKinds[byte];
        if (kind == ByteKind::Carrier) {
          const size_t used = attach_common(static_cast<Opcode>(byte), bytes.substr(k + 1));
          if (used == 0) break;
          k += used;  // and the carrier itself
          continue;
        }
        if (kind == ByteKind::Invalid) {
          s_.skip(k + 1);
          auto e = loader_error(BytecodeLoaderError::Kind::InvalidOpcode);
          e.opcode = OpcodeError{byte};
          return unexpected(std::move(e));
        }
        note_missing_target();
        const uint64_t address = instructions.size();
        instructions.add(static_cast<Opcode>(byte));
        if (kind == ByteKind::Jump) open_jump_ = address;
        if (kind != ByteKind::Plain) starts_.push_back(address + 1);
      }
      s_.skip(k);
      consumed += k;
      if (k < run) {
        s_.skip(1);
        consumed += 1;
        ZV_TRY_VOID(read_operand(static_cast<Opcode>(bytes[k]), consumed));
      }
    }
    if (consumed != length) return unexpected(section_length_error(SectionType::Instructions, consumed));
    if (instructions.empty()) {
      log_warning(kLogTarget, "No instructions were loaded.");
      starts_.clear();
    }
    // A block may start just past the last instruction (after a final block
    // end), never further.
    const uint64_t count = instructions.size();
    std::optional<uint64_t> bad;
    for (uint64_t start : starts_) {
      if (start > count && (!bad || start < *bad)) bad = start;
    }
    if (bad) return unexpected(operand_error(OperandError::invalid_jump_target(*bad)));
    return {};
  }

  // The collected block starts, ascending and without repeats, and the node
  // of each address up to the instruction count. Starts up to the count are
  // sorted by marking them (linear time); only function addresses from a
  // function table read after the last instructions can lie beyond it, and
  // those few are sorted directly.
  std::vector<uint64_t> sorted_block_starts() {
    const uint64_t count = out_.instructions.size();
    auto& node_at = out_.node_at_address;
    constexpr NodeIndex kMarked = kNoIndex - 1;  // a start not numbered yet
    node_at.assign(count + 1, kNoIndex);
    std::vector<uint64_t> beyond;
    size_t marked = 0;
    for (uint64_t start : starts_) {
      if (start > count) {
        beyond.push_back(start);
      } else if (node_at[start] != kMarked) {
        node_at[start] = kMarked;
        ++marked;
      }
    }
    starts_ = {};
    std::sort(beyond.begin(), beyond.end());
    beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
    std::vector<uint64_t> sorted;
    sorted.reserve(marked + beyond.size());
    for (uint64_t a = 0; a <= count; ++a) {
      if (node_at[a] == kMarked) {
        node_at[a] = static_cast<NodeIndex>(sorted.size());
        sorted.push_back(a);
      }
    }
    sorted.insert(sorted.end(), beyond.begin(), beyond.end());
    return sorted;
  }

  // Decides the owner of every raw block. The walks run in function_map order
  // (entry function first) and a later walk takes over what an earlier one
  // reached. No walk enters the block at another function's start, so an
  // unfilled jump to address 0 inside a function does not take the top-level
  // code, and top-level code running into a function keeps away from it.
  //
  // Since a later walk wins, the walks run here in reverse and each one stops
  // at blocks already claimed: whatever a later walk reached, it also reached
  // everything beyond, so the outcome is the same and every block is crossed
  // once in all.
  void assign_owners() {
    const size_t nodes = out_.block_starts.size();
    const auto& functions = out_.function_map;
    std::vector<NodeIndex> start_node(functions.size(), kNoIndex);
    std::vector<bool> is_start(nodes, false);
    for (size_t f = 0; f < functions.size(); ++f) {
      const auto& [name, address] = functions[f];
      if (auto node = out_.node_for_address(address)) {
        start_node[f] = *node;
        is_start[*node] = true;
      } else {
        log_warning(kLogTarget, "Function '" + debug_name(name) + "' at address " + std::to_string(address) +
                                    " has no corresponding node in raw_block_address_to_node.");
      }
    }
    auto& owner = out_.block_to_function;
    owner.assign(nodes, kNoOwner);
    std::vector<NodeIndex> stack;
    for (size_t f = functions.size(); f-- > 0;) {
      const NodeIndex start = start_node[f];
      if (start == kNoIndex || owner[start] != kNoOwner) continue;
      owner[start] = static_cast<uint32_t>(f);
      stack.push_back(start);
      while (!stack.empty()) {
        const NodeIndex n = stack.back();
        stack.pop_back();
        std::array<NodeIndex, 2> edges;
        const size_t count = raw_edges(out_, n, edges);
        for (size_t i = 0; i < count; ++i) {
          const NodeIndex next = edges[i];
          if (is_start[next] || owner[next] != kNoOwner) continue;
          owner[next] = static_cast<uint32_t>(f);
          stack.push_back(next);
        }
      }
    }
  }

  ByteStream& s_;
  // Bytes of String operands still allowed before the load fails.
  uint64_t string_operand_budget_;
  LoadedBytecode out_;
  std::vector<uint64_t> starts_;  // unsorted, with repeats, until the end
  // The last instruction, while it is a jump that has no operand yet.
  std::optional<uint64_t> open_jump_;
  // The first jump that never got an operand.
  std::optional<uint64_t> missing_target_;
};

}  // namespace

Result<LoadedBytecode, BytecodeLoaderError> load_bytecode(ByteStream& stream) { return Loader(stream).run(); }

void InstructionList::start_chunk() {
  chunks_.emplace_back();
  const size_t room = expected_ > size_ ? expected_ - size_ : 1;
  chunks_.back().reserve(std::min(room, kChunk));
}

void InstructionList::move_to(size_t begin, size_t end, std::vector<Instruction>& out) {
  out.reserve(out.size() + (end - begin));
  while (begin < end) {
    // The part of [begin, end) in begin's chunk.
    const size_t stop = std::min(end, ((begin >> kChunkBits) + 1) << kChunkBits);
    Instruction* first = &(*this)[begin];
    out.insert(out.end(), std::make_move_iterator(first), std::make_move_iterator(first + (stop - begin)));
    begin = stop;
  }
}

void InstructionList::release_below(size_t end) {
  while (released_ < chunks_.size() && (released_ + 1) * kChunk <= end) chunks_[released_++] = {};
}

bool ByteStream::read_until_nul(std::string_view& out) {
  const size_t left = data_.size() - pos_;
  const void* nul = left == 0 ? nullptr : std::memchr(data_.data() + pos_, 0, left);
  if (nul == nullptr) {
    pos_ = data_.size();
    return false;
  }
  const auto n = static_cast<size_t>(static_cast<const char*>(nul) - (data_.data() + pos_));
  out = data_.substr(pos_, n);
  pos_ += n + 1;
  return true;
}

bool ByteStream::read_byte(uint8_t& out) {
  if (pos_ >= data_.size()) return false;
  out = static_cast<uint8_t>(data_[pos_++]);
  return true;
}

std::string GraalIoError::to_string() const {
  if (kind == Kind::NoNullTerminator) return "No null terminator found when reading a string.";
  return "IO error: " + io_message;
}

Result<uint8_t, GraalIoError> read_u8(ByteStream& s) { return read_be<uint8_t>(s); }
Result<uint16_t, GraalIoError> read_u16_be(ByteStream& s) { return read_be<uint16_t>(s); }
Result<uint32_t, GraalIoError> read_u32_be(ByteStream& s) { return read_be<uint32_t>(s); }
Result<int8_t, GraalIoError> read_i8(ByteStream& s) { return read_be<int8_t>(s); }
Result<int16_t, GraalIoError> read_i16_be(ByteStream& s) { return read_be<int16_t>(s); }
Result<int32_t, GraalIoError> read_i32_be(ByteStream& s) { return read_be<int32_t>(s); }

Result<RawString, GraalIoError> read_string(ByteStream& s) {
  std::string_view raw;
  if (!s.read_until_nul(raw)) return unexpected(GraalIoError{GraalIoError::Kind::NoNullTerminator, {}});
  // Each byte is one ISO-8859-1 character; bytes from 0x80 take two UTF-8 bytes.
  const auto high = static_cast<size_t>(
      std::count_if(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  std::string text;
  if (high == 0) {
    text.assign(raw);
  } else {
    text.reserve(raw.size() + high);
    for (unsigned char c : raw) {
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
  return RawString{std::move(text), static_cast<uint32_t>(raw.size())};
}

const char* section_name(SectionType t) {
  switch (t) {
    case SectionType::Gs1Flags: return "Gs1Flags";
    case SectionType::Functions: return "Functions";
    case SectionType::Strings: return "Strings";
    case SectionType::Instructions: return "Instructions";
  }
  return "?";
}

std::string BytecodeLoaderError::to_string() const {
  switch (kind) {
    case Kind::InvalidSectionType: return "Invalid section type: " + std::to_string(value);
    case Kind::InvalidSectionLength:
      return std::string("Invalid section length for ") + section_name(section) + ": " + std::to_string(value);
    case Kind::StringIndexOutOfBounds:
      return "String index " + std::to_string(value) + " is out of bounds. Length: " + std::to_string(length);
    case Kind::NoPreviousInstruction: return "No previous instruction to set operand";
    case Kind::BlockUnreachable: return "Block at address " + std::to_string(value) + " is unreachable";
    case Kind::GraalIo: return "GraalIo error: " + (io ? io->to_string() : std::string());
    case Kind::InvalidOpcode: return "Invalid opcode: " + (opcode ? opcode->to_string() : std::string());
    case Kind::InvalidOperand: return "Invalid operand: " + (operand ? operand->to_string() : std::string());
    case Kind::MissingJumpTarget: return "Jump instruction at address " + std::to_string(value) + " has no target";
    case Kind::StringOperandsTooLarge:
      return "String operands exceed the limit of " + std::to_string(value) + " bytes in total";
  }
  return {};
}

uint64_t LoadedBytecode::block_start_for(uint64_t address) const {
  auto it = std::upper_bound(block_starts.begin(), block_starts.end(), address);
  return it == block_starts.begin() ? 0 : *std::prev(it);
}

std::optional<NodeIndex> LoadedBytecode::node_beyond(uint64_t address) const {
  auto it = std::lower_bound(block_starts.begin(), block_starts.end(), address);
  if (it == block_starts.end() || *it != address) return std::nullopt;
  return static_cast<NodeIndex>(it - block_starts.begin());
}

std::vector<NodeIndex> LoadedBytecode::raw_successors(NodeIndex node) const {
  std::array<NodeIndex, 2> edges;
  const size_t n = raw_edges(*this, node, edges);
  return std::vector<NodeIndex>(edges.begin(), edges.begin() + n);
}

bool LoadedBytecode::is_block_reachable(uint64_t address) const {
  auto node = node_for_address(block_start_for(address));
  return node && block_to_function[*node] != kNoOwner;
}

Result<std::optional<std::string>, BytecodeLoaderError> LoadedBytecode::function_name_for_address(
    uint64_t address) const {
  const uint64_t start = block_start_for(address);
  auto node = node_for_address(start);
  if (!node || block_to_function[*node] == kNoOwner) {
    return unexpected(loader_error(BytecodeLoaderError::Kind::BlockUnreachable, start));
  }
  return function_map[block_to_function[*node]].first;
}

std::optional<uint64_t> LoadedBytecode::function_address(const std::string& name) const {
  auto it = function_index.find(name);
  if (it == function_index.end()) return std::nullopt;
  return function_map[it->second].second;
}

}  // namespace zorvan
