/*
 * Checks the instruction vocabulary and its text forms: opcode decoding and classification,
 * operand conversions, string quoting and system error messages. The opcode tests run on two
 * tables expanded from opcodes.def, a vector that keeps the row order and a map from byte to name.
 * The first test proves the rows sorted and unique, and the later ones rely on that when they look
 * up a byte in the map or walk it. The operand, quoting and error tests use neither table and
 * compare exact strings.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>
#include <string>

#include "instruction.h"

namespace zorvan {
namespace {

using O = Opcode;

// Every row of the opcode table, in table order.
const std::vector<std::pair<uint8_t, std::string>> kRows = {
#define ZV_OPCODE(name, byte, ...) {byte, #name},
#define ZV_BUILTIN(name, byte, ...) {byte, #name},
#include "opcodes.def"
};
// Must stay below kRows, since globals in one file are initialized in order of definition. A map
// drops a repeated byte silently, so the uniqueness check has to run on kRows.
const std::map<uint8_t, std::string> kOpcodes(kRows.begin(), kRows.end());

// The table itself: 124 rows in strictly rising byte order, unique names, and
// bytes fixed by the file format at both ends of each group.
TEST(Opcode, TableIsTheGs2InstructionSet) {
  ASSERT_EQ(kRows.size(), 124u);
  std::set<std::string> names;
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (i > 0) {
      // Strictly less also rules out a repeated byte, so kOpcodes holds as many entries as kRows.
      EXPECT_LT(kRows[i - 1].first, kRows[i].first) << kRows[i].second;
    }
    EXPECT_TRUE(names.insert(kRows[i].second).second) << kRows[i].second;
  }
  const std::map<uint8_t, std::string> anchors = {
      {0x01, "Jmp"},        {0x0b, "WaitFor"},        {0x14, "PushNumber"}, {0x1b, "Pi"},
      {0x1e, "Copy"},       {0x2f, "MarkRegisterVariable"}, {0x32, "Assign"}, {0x35, "Dec"},
      {0x3c, "Add"},        {0x67, "Char"},           {0x6e, "ObjTrim"},    {0x78, "ObjPositions"},
      {0x82, "ObjSize"},    {0x8e, "MultiDimenArray"}, {0x96, "With"},     {0xa3, "ForEach"},
      {0xb4, "This"},       {0xbe, "Params"},         {0xf0, "ImmStringByte"}, {0xf6, "ImmFloat"},
  };
  // at() throws for a byte without a row, so a missing anchor fails the test.
  for (const auto& [byte, name] : anchors) EXPECT_EQ(kOpcodes.at(byte), name);
}

TEST(Opcode, EveryByteDecodesToItsOpcodeOrFails) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    auto op = opcode_from_byte(byte);
    auto known = kOpcodes.find(byte);
    if (known == kOpcodes.end()) {
      ASSERT_FALSE(op.has_value()) << b;
      EXPECT_EQ(op.error().to_string(), "Invalid opcode: " + std::to_string(b));
    } else {
      ASSERT_TRUE(op.has_value()) << b;
      EXPECT_EQ(static_cast<uint8_t>(*op), byte);
      EXPECT_EQ(opcode_name(*op), known->second);
      // Carriers start at 0xf0: ImmStringByte (0xf0) must be one, Params (0xbe) must not.
      EXPECT_EQ(is_operand_carrier(*op), byte >= 0xf0) << known->second;
    }
  }
  EXPECT_EQ(opcode_from_byte(200).error().to_string(), "Invalid opcode: 200");
}

TEST(Opcode, Classes) {
  struct Flags {
    bool conditional, branch, block_end;
  };
  // Opcodes with at least one flag set. An opcode left out is expected to have none, so a new one
  // that branches or ends a block needs a row here.
  const std::map<O, Flags> special = {
      {O::Jmp, {false, false, true}},
      {O::Jeq, {true, true, true}},
      {O::Jne, {true, true, true}},
      {O::ShortCircuitOr, {false, true, true}},
      {O::ShortCircuitAnd, {false, true, true}},
      {O::With, {false, true, true}},
      {O::ForEach, {false, true, true}},
      {O::Ret, {false, false, true}},
      {O::ShortCircuitEnd, {false, false, true}},
      {O::WithEnd, {false, false, true}},
  };
  for (const auto& [byte, name] : kOpcodes) {
    const O op = static_cast<O>(byte);
    auto it = special.find(op);
    const Flags expected = it == special.end() ? Flags{false, false, false} : it->second;
    EXPECT_EQ(is_conditional_jump(op), expected.conditional) << name;
    EXPECT_EQ(is_branch(op), expected.branch) << name;
    EXPECT_EQ(is_block_end(op), expected.block_end) << name;
    // Jmp is named separately because it takes a target without counting as a branch. Ret,
    // ShortCircuitEnd and WithEnd end a block but take no target.
    EXPECT_EQ(takes_jump_target(op), op == O::Jmp || expected.branch) << name;
  }
}

TEST(Operand, Conversions) {
  const Operand number{Operand::Number{-5}};
  const Operand text{Operand::String{"abc"}};
  const Operand fl{Operand::Float{"3.50"}};
  EXPECT_EQ(number.get_number_value().value(), -5);
  EXPECT_EQ(text.get_string_value().value(), "abc");
  EXPECT_EQ(fl.get_string_value().value(), "3.50");  // digits as written
  for (const Operand* o : {&text, &fl}) {
    EXPECT_EQ(o->get_number_value().error().to_string(), "Attempted to convert String/Float operand to a Number");
  }
  EXPECT_EQ(Operand{Operand::Number{5}}.get_string_value().error().to_string(),
            "Attempted to convert Number operand to a String");
  EXPECT_EQ(OperandError::invalid_jump_target(10).to_string(), "Invalid jump target: 10");
  EXPECT_TRUE(number.is_number() && text.is_string() && fl.is_float());
  // Pins the order of the alternatives: String 0, Float 1, Number 2.
  EXPECT_EQ(number.value.index(), 2u);
  EXPECT_EQ(fl.value.index(), 1u);
  EXPECT_EQ(text.value.index(), 0u);
}

TEST(Operand, DebugForm) {
  EXPECT_EQ(Operand{Operand::String{"a\"b\\c\n"}}.debug_string(), "String(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(Operand{Operand::Float{"1.5"}}.debug_string(), "Float(\"1.5\")");
  EXPECT_EQ(Operand{Operand::Number{-3}}.debug_string(), "Number(-3)");
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// The one quoter in its three dialects: GS2 source escapes every byte
// outside printable ASCII, the listing keeps bytes from 0x80 up, the debug
// form writes control bytes as \u{N}.
TEST(Quoting, ThreeDialectsOfOneQuoter) {
  struct Case {
    // Expected outputs include the surrounding quotes.
    std::string text, gs2, listing, debug;
  };
  // The control-byte row passes a length of 4 because its text begins with a NUL, which would
  // otherwise end the string at once. The apostrophe is escaped in GS2 source only.
  const std::vector<Case> cases = {
      {"plain", "\"plain\"", "\"plain\"", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"},
      {"it's", R"("it\'s")", R"("it's")", R"("it's")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")", R"("\x00\x01\x1f\x7f")", R"("\0\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9", R"("caf\xc3\xa9")", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted(c.text, QuoteStyle::Gs2Source), c.gs2);
    EXPECT_EQ(quoted(c.text, QuoteStyle::Listing), c.listing);
    EXPECT_EQ(quoted(c.text, QuoteStyle::Debug), c.debug);
  }
}

TEST(OsErrors, TextNamesTheCode) {
  // Codes 2 and 21 are ENOENT and EISDIR on Linux.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace zorvan
