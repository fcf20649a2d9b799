// Builds small GS2 bytecode files for the program model's tests: raw
// big-endian fields and sections for malformed files, and a listing builder
// for well-formed ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instruction.h"

namespace zorvan::testing {

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string cstr(std::string_view s) { return std::string(s) + '\0'; }

// One section: type, payload length, payload.
inline std::string section(uint32_t type, std::string_view payload) {
  return be32(type) + be32(static_cast<uint32_t>(payload.size())) + std::string(payload);
}
// A section whose declared length differs from its payload.
inline std::string section(uint32_t type, uint32_t declared_length, std::string_view payload) {
  return be32(type) + be32(declared_length) + std::string(payload);
}
inline std::string flags() { return section(1, be32(0)); }

// Instruction bytes. Numbers go in the smallest carrier that holds them.
struct Code {
  std::string bytes;

  Code& op(Opcode o) {
    bytes += byte(static_cast<uint8_t>(o));
    return *this;
  }
  Code& op(Opcode o, int32_t number) { return op(o).num(number); }
  Code& num(int32_t n) {
    if (n >= INT8_MIN && n <= INT8_MAX) {
      bytes += byte(0xf3) + byte(static_cast<uint8_t>(n));
    } else if (n >= INT16_MIN && n <= INT16_MAX) {
      bytes += byte(0xf4) + be16(static_cast<uint16_t>(n));
    } else {
      bytes += byte(0xf5) + be32(static_cast<uint32_t>(n));
    }
    return *this;
  }
  // An ImmShort carrier with these 16 bits, as the compiler writes every
  // jump target whatever its size.
  Code& imm_short(uint16_t bits) {
    bytes += byte(0xf4) + be16(bits);
    return *this;
  }
  // A string-table operand by index.
  Code& str(uint32_t index) {
    bytes += index <= 0xff ? byte(0xf0) + byte(static_cast<uint8_t>(index)) : byte(0xf2) + be32(index);
    return *this;
  }
  Code& flt(std::string_view text) {
    bytes += byte(0xf6) + cstr(text);
    return *this;
  }
  // `n` copies of one operand-less opcode.
  Code& fill(Opcode o, int n) {
    for (int i = 0; i < n; ++i) op(o);
    return *this;
  }
};

// 40,000 instructions whose jump targets, all in ImmShort carriers as the
// compiler writes them, lie above 32,767 and so arrive as negative shorts:
//   0 PushTrue, 1 Jne 35000, 2 Jmp 39000, 3.. Pop
//   35000 PushTrue, 35001 Jeq 36000, 35002 Jmp 32767, 35003.. Pop
//   36000 Pop, 36001 Jmp 35000, 36002.. Pop
//   39000 PushNumber -32768 (a negative short that is no jump target), 39001 Ret, 39002..39999 Pop
inline Code wrapped_jumps_code() {
  using O = Opcode;
  Code c;
  c.op(O::PushTrue).op(O::Jne).imm_short(35000).op(O::Jmp).imm_short(39000).fill(O::Pop, 35000 - 3);
  c.op(O::PushTrue).op(O::Jeq).imm_short(36000).op(O::Jmp).imm_short(32767).fill(O::Pop, 36000 - 35003);
  c.op(O::Pop).op(O::Jmp).imm_short(35000).fill(O::Pop, 39000 - 36002);
  c.op(O::PushNumber).imm_short(0x8000).op(O::Ret).fill(O::Pop, 40000 - 39002);
  return c;
}

// A well-formed file in the compiler's section order.
struct Listing {
  std::vector<std::pair<std::string, uint32_t>> functions;
  std::vector<std::string> strings;
  Code code;

  std::string bytes() const {
    std::string fn;
    for (const auto& [name, address] : functions) fn += be32(address) + cstr(name);
    std::string st;
    for (const auto& s : strings) st += cstr(s);
    return flags() + section(2, fn) + section(3, st) + section(4, code.bytes);
  }
};

}  // namespace zorvan::testing
