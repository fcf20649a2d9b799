/*
 * Tests the path from raw bytes to a LoadedBytecode, starting with the primitive reads and ending
 * with the question of which function owns which instruction. Most inputs are assembled from
 * sections or a Listing and passed through load or load_ok. The loader attaches operands to
 * instructions, checks jump targets, cuts the code into blocks with raw edges, and then walks
 * those edges from the function starts to settle reachability and ownership. Failures are compared
 * by their exact text, and warnings are caught by swapping the log sink for the length of a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytecode_loader.h"
#include "logging.h"
#include "test_program_bytes.h"

namespace zorvan {
namespace {

using namespace zorvan::testing;
using O = Opcode;

// Collects the warnings of one test.
struct LogCapture {
  std::vector<std::string> warnings;
  // The sink that was active before; the destructor puts it back so that later tests do not log
  // into a destroyed object.
  LogSink previous;
  // The sink captures this, so the object must stay where it was built until the destructor has
  // restored the old sink. Each message must be a warning from bytecode_loader; another level or
  // target fails the test.
  LogCapture() {
    previous = set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      EXPECT_EQ(level, LogLevel::Warning);
      EXPECT_EQ(target, "bytecode_loader");
      warnings.emplace_back(message);
    });
  }
  ~LogCapture() { set_log_sink(std::move(previous)); }
};

// The stream is local and its final position is lost. A test that needs the position calls
// load_bytecode on a stream of its own.
Result<LoadedBytecode, BytecodeLoaderError> load(const std::string& bytes) {
  ByteStream stream(bytes);
  return load_bytecode(stream);
}

// On failure this records the error and returns an empty result, so the caller keeps running. The
// error text is evaluated just in that case, since the macro streams its message only when the
// check fails.
LoadedBytecode load_ok(const std::string& bytes) {
  auto loaded = load(bytes);
  EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
  return loaded ? std::move(*loaded) : LoadedBytecode{};
}

// The function and string tables are empty here, so all code belongs to the entry function and a
// string operand fails with an index out of bounds.
std::string instructions_only(const Code& code) { return flags() + section(2, "") + section(3, "") + section(4, code.bytes); }

// ---- reading primitives ----

TEST(ReadingPrimitives, StringsAreLatin1StoredAsUtf8) {
  struct Case {
    // Values with a zero byte are built with an explicit length, because a plain literal would be
    // cut at the first zero.
    std::string bytes;
    std::string text;
    // Counts input bytes before the terminator, not bytes of text: A followed by 0xE9 is 2 here,
    // while its UTF-8 text takes 3.
    uint32_t raw_length;
    // The terminator is consumed too, so this is raw_length + 1; bytes behind it, like "cd", stay
    // unread.
    size_t position_after;
  };
  const Case cases[] = {
      {std::string("\0", 1), "", 0, 1},
      {std::string("A\xE9\0", 3), "A\xC3\xA9", 2, 3},
      {std::string("ab\0cd", 5), "ab", 2, 3},
      {std::string("\x7F\x80\xFF\0", 4), "\x7F\xC2\x80\xC3\xBF", 3, 4},
  };
  for (const auto& c : cases) {
    ByteStream s(c.bytes);
    auto r = read_string(s);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->raw_length, c.raw_length);
    EXPECT_EQ(s.position(), c.position_after);
  }
}

TEST(ReadingPrimitives, StringWithoutTerminatorFails) {
  for (std::string bytes : {"", "abc"}) {
    ByteStream s(bytes);
    auto r = read_string(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "No null terminator found when reading a string.");
    EXPECT_EQ(s.position(), bytes.size());  // everything was read
  }
}

TEST(ReadingPrimitives, IntegersAreBigEndianAndSignExtended) {
  const std::string bytes = "\x01\x02\x03\x04";
  // Two streams over the same bytes keep separate positions, so b starts again at the first byte.
  ByteStream a(bytes);
  EXPECT_EQ(read_u32_be(a).value(), 0x01020304u);
  ByteStream b(bytes);
  // Big-endian puts the high byte first: 01 02 is 1 * 256 + 2 = 258. The next read continues at
  // the third byte, which leaves the position at 3.
  EXPECT_EQ(read_u16_be(b).value(), 0x0102u);
  EXPECT_EQ(read_u8(b).value(), 0x03u);
  EXPECT_EQ(b.position(), 3u);

  // The length 11 covers reads of 1, 2, 4 and 4 bytes and keeps the embedded zeros. The values sit
  // at the sign edges: 0x8000 gives -32768 and 0xFFFFFFFE gives -2.
  const std::string signed_bytes("\xFF\x80\x00\xFF\xFF\xFF\xFE\x80\x00\x00\x00", 11);
  ByteStream c(signed_bytes);
  EXPECT_EQ(read_i8(c).value(), -1);
  EXPECT_EQ(read_i16_be(c).value(), -32768);
  EXPECT_EQ(read_i32_be(c).value(), -2);
  EXPECT_EQ(read_i32_be(c).value(), INT32_MIN);
}

TEST(ReadingPrimitives, ShortReadsFail) {
  // One byte short of a 32-bit value: the read must fail instead of returning a partial number.
  const std::string three = "\x01\x02\x03";
  ByteStream s(three);
  auto r = read_u32_be(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "IO error: failed to fill whole buffer");
  ByteStream one("\x01");
  EXPECT_FALSE(read_i16_be(one).has_value());
  ByteStream empty("");
  EXPECT_FALSE(read_u8(empty).has_value());
}

// ---- loader errors ----

TEST(Loader, ErrorTexts) {
  const std::string fn_f1 = be32(1) + cstr("f");  // 6 bytes
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // Where an entry runs past its section, the message gives the bytes actually read, not the
  // declared length: "abc" with its terminator takes 4 bytes in a section declared as 2. A bad
  // target prints as an unsigned 64-bit number, so -1 becomes 18446744073709551615. A 16-bit
  // target is not sign-extended, so 0xFFFF stays 65535. With several bad targets the smallest is
  // named, here 7 out of 10, 7 and 9.
  const Case cases[] = {
      {"empty input", "", "GraalIo error: IO error: failed to fill whole buffer"},
      {"three sections", flags() + section(2, "") + section(3, ""),
       "GraalIo error: IO error: failed to fill whole buffer"},
      {"section type 0", section(0, ""), "Invalid section type: 0"},
      {"section type 5", flags() + section(5, ""), "Invalid section type: 5"},
      {"flags length 8", section(1, 8, be32(0) + be32(0)), "Invalid section length for Gs1Flags: 8"},
      {"flags length 0", section(1, 0, be32(0)), "Invalid section length for Gs1Flags: 0"},
      {"flags truncated", section(1, 4, "ab"), "GraalIo error: IO error: failed to fill whole buffer"},
      {"function entry past its length", flags() + section(2, 5, fn_f1),
       "Invalid section length for Functions: 6"},
      {"function name unterminated", flags() + section(2, 6, be32(1) + "f"),
       "GraalIo error: No null terminator found when reading a string."},
      {"string past its length", flags() + section(2, "") + section(3, 2, cstr("abc")),
       "Invalid section length for Strings: 4"},
      {"instruction operand past its length",
       flags() + section(2, "") + section(3, "") + section(4, 2, Code{}.op(O::PushNumber, 1000).bytes),
       "Invalid section length for Instructions: 4"},
      {"operand cut short", flags() + section(2, "") + section(3, "") + section(4, std::string("\x14\xF5\x00\x01", 4)),
       "GraalIo error: IO error: failed to fill whole buffer"},
      {"float operand unterminated", flags() + section(2, "") + section(3, "") + section(4, "\x14\xF6" "1.5"),
       "GraalIo error: No null terminator found when reading a string."},
      {"invalid opcode 200", instructions_only(Code{}.op(static_cast<O>(200))), "Invalid opcode: Invalid opcode: 200"},
      {"invalid opcode 0", instructions_only(Code{}.op(O::PushNumber).op(static_cast<O>(0))),
       "Invalid opcode: Invalid opcode: 0"},
      {"string operand before the string table",
       flags() + section(2, "") + section(4, Code{}.op(O::PushString).str(0).bytes) + section(3, cstr("a")),
       "String index 0 is out of bounds. Length: 0"},
      {"string index at the table length",
       flags() + section(2, "") + section(3, cstr("a") + cstr("b")) + section(4, Code{}.op(O::PushString).str(2).bytes),
       "String index 2 is out of bounds. Length: 2"},
      {"operand before any instruction", instructions_only(Code{}.num(1)), "No previous instruction to set operand"},
      // The operand is read and checked before the instruction it belongs to is looked for.
      {"bad string operand before any instruction", instructions_only(Code{}.str(0)),
       "String index 0 is out of bounds. Length: 0"},
      {"string operand before any instruction",
       flags() + section(2, "") + section(3, cstr("a")) + section(4, Code{}.str(0).op(O::Ret).bytes),
       "No previous instruction to set operand"},
      {"byte operand cut short", flags() + section(2, "") + section(3, "") + section(4, std::string("\x14\xF3", 2)),
       "GraalIo error: IO error: failed to fill whole buffer"},
      {"short string index cut short",
       flags() + section(2, "") + section(3, cstr("a")) + section(4, std::string("\x15\xF1\x00", 3)),
       "GraalIo error: IO error: failed to fill whole buffer"},
      {"string operand on a jump",
       flags() + section(2, "") + section(3, cstr("a")) + section(4, Code{}.op(O::Jmp).str(0).bytes),
       "Invalid operand: Attempted to convert String/Float operand to a Number"},
      {"float operand on a branch", instructions_only(Code{}.op(O::PushTrue).op(O::Jne).flt("2")),
       "Invalid operand: Attempted to convert String/Float operand to a Number"},
      {"jump past the end", instructions_only(Code{}.fill(O::Pop, 4).op(O::Jmp, 10)),
       "Invalid operand: Invalid jump target: 10"},
      {"smallest bad target reported",
       instructions_only(Code{}.op(O::Jmp, 10).op(O::Jmp, 7).op(O::Jmp, 9)),
       "Invalid operand: Invalid jump target: 7"},
      {"negative jump target", instructions_only(Code{}.op(O::Jmp, -1)),
       "Invalid operand: Invalid jump target: 18446744073709551615"},
      {"negative 32-bit jump target keeps its sign",
       instructions_only(Code{Code{}.op(O::Jmp).bytes + std::string("\xF5\xFF\xFF\x80\x00", 5)}),
       "Invalid operand: Invalid jump target: 18446744073709518848"},
      {"16-bit jump target wraps past the end", instructions_only(Code{}.op(O::Pop).op(O::Jmp).imm_short(0xFFFF)),
       "Invalid operand: Invalid jump target: 65535"},
      {"16-bit branch target wraps past the end",
       instructions_only(Code{}.op(O::PushTrue).op(O::Jne).imm_short(0x8000).op(O::Ret)),
       "Invalid operand: Invalid jump target: 32768"},
      {"function starts past the end",
       flags() + section(2, be32(9) + cstr("f")) + section(3, "") + section(4, Code{}.op(O::Ret).bytes),
       "Invalid operand: Invalid jump target: 9"},
      {"jump without a target", instructions_only(Code{}.op(O::Pop).op(O::Jmp).op(O::Pop).op(O::Jeq).op(O::Ret)),
       "Jump instruction at address 1 has no target"},
      {"with without a target", instructions_only(Code{}.op(O::Pop).op(O::Ret).op(O::Pop).op(O::With)),
       "Jump instruction at address 3 has no target"},
  };
  for (const auto& c : cases) {
    auto r = load(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    // The whole text is compared, including the prefix that the loader puts before an error from a
    // lower layer.
    EXPECT_EQ(r.error().to_string(), c.text) << c.what;
  }
}

TEST(Loader, FlagsOfWrongLengthConsumeFourBytes) {
  const std::string bytes = section(1, 8, be32(0) + be32(0));
  ByteStream s(bytes);
  ASSERT_FALSE(load_bytecode(s).has_value());
  // The position is 8 bytes of section header plus 4 bytes of flags. The other 4 payload bytes
  // stay unread, although the header declared 8.
  EXPECT_EQ(s.position(), 12u);
}

TEST(Loader, BlockUnreachableText) {
  // 0: Ret, 1: Pop (never reached), 2: Ret
  auto code = load_ok(instructions_only(Code{}.op(O::Ret).op(O::Pop).op(O::Ret)));
  EXPECT_TRUE(code.is_block_reachable(0));
  // The query accepts an address inside a block. Pop does not end a block, so address 2 lies in
  // the block that starts at 1.
  EXPECT_FALSE(code.is_block_reachable(2));
  auto owner = code.function_name_for_address(2);
  ASSERT_FALSE(owner.has_value());
  // The text names the start of the block, 1, and not the address 2 that was asked for.
  EXPECT_EQ(owner.error().to_string(), "Block at address 1 is unreachable");
}

// ---- successful loads ----

// Instructions live in chunks of InstructionList::kChunk: numbering,
// iteration and moving ranges out must not notice the seams.
TEST(InstructionListTest, ChunkSeamsAreInvisible) {
  // Two full chunks and five entries more, so the list crosses two seams and ends in a partly
  // filled chunk.
  constexpr size_t kCount = 2 * InstructionList::kChunk + 5;
  InstructionList list;
  list.expect(3);  // a hint that turns out too small
  for (size_t a = 0; a < kCount; ++a) {
    Instruction& added = list.add(a % 3 == 0 ? O::PushNumber : O::Pop);
    // One instruction in three carries its own address as operand. An operand that ended up on the
    // wrong instruction after a seam or a move would then show.
    if (a % 3 == 0) added.operand = Operand{Operand::Number{static_cast<int32_t>(a)}};
  }
  ASSERT_EQ(list.size(), kCount);
  EXPECT_EQ(list.back().address, kCount - 1);
  size_t a = 0;
  for (const Instruction& ins : list) {
    ASSERT_EQ(ins.address, a);
    if (a % 3 == 0) {
      ASSERT_EQ(ins.operand, (Operand{Operand::Number{static_cast<int32_t>(a)}}));
    }
    ++a;
  }
  EXPECT_EQ(a, kCount);

  // A range across both seams, then the rest after the first chunk is freed.
  std::vector<Instruction> out{Instruction{O::Ret, 99, std::nullopt}};
  // The range takes the last two entries of the first chunk, the whole second chunk and the first
  // entry of the third, kChunk + 3 in all.
  const size_t begin = InstructionList::kChunk - 2;
  const size_t end = 2 * InstructionList::kChunk + 1;
  // move_to appends: the entry with address 99 that was already in out must stay at the front,
  // which is why the checks below shift the index by one.
  list.move_to(begin, end, out);
  // Everything below end has been moved out by now, so its storage may go. The entries from end on
  // must keep their old indexes, as the last loop checks.
  list.release_below(end);
  ASSERT_EQ(out.size(), 1 + end - begin);
  EXPECT_EQ(out.front().address, 99u);
  for (size_t i = 1; i < out.size(); ++i) {
    ASSERT_EQ(out[i].address, begin + i - 1);
    if (out[i].address % 3 == 0) {
      ASSERT_EQ(out[i].operand, (Operand{Operand::Number{static_cast<int32_t>(out[i].address)}}));
    }
  }
  for (size_t k = end; k < kCount; ++k) EXPECT_EQ(list[k].address, k);
}

TEST(Loader, CarriersTakeNoAddress) {
  auto code = load_ok(instructions_only(Code{}.op(O::PushNumber, 1).op(O::Ret)));
  ASSERT_EQ(code.instructions.size(), 2u);
  EXPECT_EQ(code.instructions[0].opcode, O::PushNumber);
  EXPECT_EQ(code.instructions[0].address, 0u);
  EXPECT_EQ(code.instructions[0].operand, Operand{Operand::Number{1}});
  EXPECT_EQ(code.instructions[1].opcode, O::Ret);
  EXPECT_EQ(code.instructions[1].address, 1u);
  EXPECT_FALSE(code.instructions[1].operand.has_value());
  // Address 2 is one past the last instruction: Ret ends its block, so a block start is recorded
  // behind it.
  EXPECT_EQ(code.block_starts, (std::vector<uint64_t>{0, 2}));
  EXPECT_TRUE(code.raw_successors(0).empty());
  // raw_successors takes a node index, not an address. Node 1 is the block at address 2, the end
  // of the code, which leads nowhere.
  EXPECT_TRUE(code.raw_successors(1).empty());
}

TEST(Loader, OperandDecoding) {
  // The operands are appended as raw bytes to pick each encoding by hand, so the test does not
  // depend on which one the num and str helpers would choose.
  Listing l;
  l.strings = {"zero", "caf\xE9"};
  l.code.op(O::PushNumber).bytes += "\xF3\xFF";                 // ImmByte -1
  l.code.op(O::PushNumber).bytes += std::string("\xF4\x80\x00", 3);  // ImmShort -32768
  l.code.op(O::PushNumber).bytes += "\xF5\xFF\xFF\xFF\xFE";     // ImmInt -2
  // A float operand keeps its text, so the trailing zero of 3.50 survives the load.
  l.code.op(O::PushNumber).flt("3.50");
  l.code.op(O::PushString).bytes += std::string("\xF1\x00\x01", 3);  // ImmStringShort 1
  l.code.op(O::PushString).bytes += std::string("\xF2\x00\x00\x00\x00", 5);  // ImmStringInt 0
  l.code.op(O::PushNumber, 1).num(2);  // a second carrier replaces the first
  auto code = load_ok(l.bytes());
  const std::vector<Operand> expected = {
      Operand{Operand::Number{-1}},         Operand{Operand::Number{-32768}},    Operand{Operand::Number{-2}},
      Operand{Operand::Float{"3.50"}},      Operand{Operand::String{"caf\xC3\xA9"}}, Operand{Operand::String{"zero"}},
      Operand{Operand::Number{2}},
  };
  ASSERT_EQ(code.instructions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(code.instructions[i].operand, expected[i]) << i;
  EXPECT_EQ(code.strings, (std::vector<std::string>{"zero", "caf\xC3\xA9"}));
}

TEST(Loader, SectionsRepeatAndTrailingBytesAreIgnored) {
  // Strings twice (the table grows), Instructions in two parts: the second
  // supplies the jump target of the first one's last instruction.
  const std::string bytes = section(3, cstr("a")) + section(3, cstr("b")) +
                            section(4, Code{}.op(O::PushString).str(1).op(O::Jmp).bytes) +
                            section(4, Code{}.num(3).op(O::Ret).bytes) + "\n";
  // These four sections include neither flags nor a function table, and the load still succeeds.
  // The newline after the fourth is not taken for another section header.
  auto code = load_ok(bytes);
  EXPECT_EQ(code.strings, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(code.instructions.size(), 3u);
  // String indexes count across both string sections: index 1 is the first string of the second
  // one.
  EXPECT_EQ(code.instructions[0].operand, Operand{Operand::String{"b"}});
  // The carrier that opens the second Instructions section belongs to the Jmp at address 1, the
  // last instruction of the first section.
  EXPECT_EQ(code.instructions[1].operand, Operand{Operand::Number{3}});
  EXPECT_EQ(code.block_starts, (std::vector<uint64_t>{0, 2, 3}));
}

TEST(Loader, FunctionTable) {
  // Entry of length 6 for address 1, name "f"; a repeated name keeps its
  // first position and its last address.
  const std::string table = be32(1) + cstr("f") + be32(2) + cstr("g") + be32(3) + cstr("f");
  const std::string bytes = flags() + section(2, table) + section(3, "") +
                            section(4, Code{}.fill(O::Pop, 4).op(O::Ret).bytes);
  auto code = load_ok(bytes);
  using Entry = std::pair<std::optional<std::string>, uint64_t>;
  // The repeated f keeps its place before g but takes address 3. The unnamed entry function comes
  // first although the table does not list it.
  EXPECT_EQ(code.function_map, (std::vector<Entry>{{std::nullopt, 0}, {"f", 3}, {"g", 2}}));
  EXPECT_EQ(code.function_address("f"), 3u);
  EXPECT_EQ(code.function_address("h"), std::nullopt);
  // Address 1 is still a block start, though f ended up at 3: the replaced table entry leaves its
  // start behind. Address 5 is the end, recorded after the Ret at 4.
  EXPECT_EQ(code.block_starts, (std::vector<uint64_t>{0, 1, 2, 3, 5}));

  auto single = load_ok(flags() + section(2, 6, be32(1) + cstr("f")) + section(3, "") +
                        section(4, Code{}.op(O::Ret).op(O::Ret).bytes));
  EXPECT_EQ(single.function_address("f"), 1u);
}

TEST(Loader, BlockStartsAndRawEdges) {
  // 0 PushTrue, 1 Jne 4, 2 PushTrue, 3 Jeq 4, 4 Pop, 5 Jmp 0, 6 Ret
  auto code = load_ok(instructions_only(
      Code{}.op(O::PushTrue).op(O::Jne, 4).op(O::PushTrue).op(O::Jeq, 4).op(O::Pop).op(O::Jmp, 0).op(O::Ret)));
  // A block starts at 0, at each jump target and after each instruction that ends a block: 2
  // follows Jne, 4 follows Jeq and is also a target, 6 follows Jmp and 7 follows Ret.
  EXPECT_EQ(code.block_starts, (std::vector<uint64_t>{0, 2, 4, 6, 7}));
  // Edges are stored between node indexes, so the checks translate addresses first. The value()
  // call fails for an address that does not start a block.
  const auto node = [&](uint64_t address) { return code.node_for_address(address).value(); };
  // Newest edge first: fall-through, then jump target; Jeq 4 at address 3
  // gives two edges to the block at 4.
  EXPECT_EQ(code.raw_successors(node(0)), (std::vector<NodeIndex>{node(2), node(4)}));
  EXPECT_EQ(code.raw_successors(node(2)), (std::vector<NodeIndex>{node(4), node(4)}));
  // Jmp is unconditional, so there is no second edge to the block at 6.
  EXPECT_EQ(code.raw_successors(node(4)), (std::vector<NodeIndex>{node(0)}));
  EXPECT_TRUE(code.raw_successors(node(6)).empty());
  EXPECT_TRUE(code.raw_successors(node(7)).empty());
  // Address 3 lies inside the block at 2 and has no node of its own; block_start_for rounds down
  // to 2 instead. Past the code it gives the last start, so 100 yields 7.
  EXPECT_EQ(code.node_for_address(3), std::nullopt);
  EXPECT_EQ(code.block_start_for(3), 2u);
  EXPECT_EQ(code.block_start_for(100), 7u);
  // Block ends that fall through: ShortCircuitEnd and WithEnd.
  auto ends = load_ok(instructions_only(Code{}.op(O::ShortCircuitEnd).op(O::WithEnd).op(O::Ret)));
  // Each of the three instructions ends a block, so each address is a start and 3 is the end.
  EXPECT_EQ(ends.block_starts, (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(ends.raw_successors(0), (std::vector<NodeIndex>{1}));
  EXPECT_EQ(ends.raw_successors(1), (std::vector<NodeIndex>{2}));
}

TEST(Loader, JumpToTheEndIsAllowed) {
  // There are five instructions, so target 5 equals their count. That is the greatest target
  // allowed, and it leads to the end block, node 1.
  auto code = load_ok(instructions_only(Code{}.fill(O::Pop, 4).op(O::Jmp, 5)));
  EXPECT_EQ(code.block_starts, (std::vector<uint64_t>{0, 5}));
  EXPECT_EQ(code.raw_successors(0), (std::vector<NodeIndex>{1}));
}

TEST(Loader, ShortJumpTargetsAreUnsigned) {
  auto code = load_ok(instructions_only(wrapped_jumps_code()));
  ASSERT_EQ(code.instructions.size(), 40000u);
  const auto number = [&](uint64_t address) { return code.instructions[address].operand; };
  // Kept in 16 bits, 35000 would read as -30536 if the sign were extended. Jump targets are read
  // as unsigned, so they reach past 32767.
  EXPECT_EQ(number(1), Operand{Operand::Number{35000}});
  EXPECT_EQ(number(2), Operand{Operand::Number{39000}});
  EXPECT_EQ(number(35001), Operand{Operand::Number{36000}});
  EXPECT_EQ(number(35002), Operand{Operand::Number{32767}});
  EXPECT_EQ(number(36001), Operand{Operand::Number{35000}});
  EXPECT_EQ(number(39000), Operand{Operand::Number{-32768}});  // not a jump: keeps its sign
  // 32767, 35000, 36000 and 39000 are here as jump targets. The starts just after 1, 2, 35001,
  // 35002 and 36001 come from the jumps at those addresses, which end their blocks.
  EXPECT_EQ(code.block_starts,
            (std::vector<uint64_t>{0, 2, 3, 32767, 35000, 35002, 35003, 36000, 36002, 39000, 39002}));
  const auto node = [&](uint64_t address) { return code.node_for_address(address).value(); };
  EXPECT_EQ(code.raw_successors(node(0)), (std::vector<NodeIndex>{node(2), node(35000)}));
  EXPECT_EQ(code.raw_successors(node(2)), (std::vector<NodeIndex>{node(39000)}));
  // This block runs from 32767 to 34999 and leads into the one at 35000.
  EXPECT_EQ(code.raw_successors(node(32767)), (std::vector<NodeIndex>{node(35000)}));
  EXPECT_EQ(code.raw_successors(node(35000)), (std::vector<NodeIndex>{node(35002), node(36000)}));
  EXPECT_EQ(code.raw_successors(node(35002)), (std::vector<NodeIndex>{node(32767)}));
  EXPECT_EQ(code.raw_successors(node(36000)), (std::vector<NodeIndex>{node(35000)}));
  for (uint64_t reached : {0, 2, 32767, 35000, 35002, 36000, 39000}) EXPECT_TRUE(code.is_block_reachable(reached));
  // The block at 3 follows the unconditional jump at 2, and no jump targets it. The same kind of
  // gap leaves the other three unreached.
  for (uint64_t dead : {3, 35003, 36002, 39002}) EXPECT_FALSE(code.is_block_reachable(dead));
}

// One string of `big` bytes referenced `refs` times, then `small_refs`
// references to a one-byte string: 3 bytes of code per reference.
std::string string_heavy(size_t big, int refs, int small_refs) {
  // Index 0 is the big string and index 1 the one-byte "y", so a test can go over a limit by
  // exactly one byte.
  Code code;
  for (int i = 0; i < refs; ++i) code.op(O::PushString).str(0);
  for (int i = 0; i < small_refs; ++i) code.op(O::PushString).str(1);
  code.op(O::Ret);
  return flags() + section(2, "") + section(3, cstr(std::string(big, 'x')) + cstr("y")) + section(4, code.bytes);
}

TEST(Loader, StringOperandsAreBounded) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Builds the expected message. The number in it is the limit that applied, not the amount of
  // text requested.
  const auto too_large = [](uint64_t limit) {
    return "String operands exceed the limit of " + std::to_string(limit) + " bytes in total";
  };

  // Small files may copy 32 MiB: a total exactly at that limit loads.
  const std::string at_floor = string_heavy(kMiB, 32, 0);
  // Makes sure that the fixed 32 MiB applies: 16 times this file of about 1 MiB is only about 16
  // MiB.
  ASSERT_LT(16 * at_floor.size(), 32 * kMiB);
  {
    auto code = load_ok(at_floor);
    ASSERT_EQ(code.instructions.size(), 33u);
    // Instruction 31 is the last push, so the final copy that fits the limit is complete. The 33rd
    // instruction is the Ret.
    EXPECT_EQ(std::get<Operand::String>(code.instructions[31].operand->value).text.size(), kMiB);
  }
  // Larger files may copy 16 times their size: sixteen copies of a 4 MiB
  // string fit beside the string table itself.
  const std::string at_scale = string_heavy(4 * kMiB, 16, 0);
  // Makes sure that the scaled limit applies here. The copies take 64 MiB, and the limit is 16
  // times 4 MiB plus 16 times the remaining bytes of the file, so they fit with little to spare.
  ASSERT_GT(16 * at_scale.size(), 32 * kMiB);
  EXPECT_EQ(load_ok(at_scale).instructions.size(), 17u);

  // Seventeen copies need 68 MiB, while one more 3-byte reference raises the limit by just 48
  // bytes.
  const std::string over_scale = string_heavy(4 * kMiB, 17, 0);
  struct Case {
    const char* what;
    std::string bytes;
    // The limit for this input: the larger of 32 MiB and 16 times the file size. With 200,000
    // references the code adds 600,000 bytes, and 16 times the total is about 25 MiB, so 32 MiB
    // still applies.
    uint64_t limit;
  };
  const Case cases[] = {
      {"one byte over the floor", string_heavy(kMiB, 32, 1), 32 * kMiB},
      // Unbounded, these 3-byte instructions would ask for 200 GiB.
      {"a huge string referenced 200,000 times", string_heavy(kMiB, 200000, 0), 32 * kMiB},
      {"one copy over 16 times the input", over_scale, 16 * over_scale.size()},
  };
  for (const auto& c : cases) {
    auto r = load(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().to_string(), too_large(c.limit)) << c.what;
  }
}

TEST(Loader, EmptyInstructionsWarn) {
  // Must exist before the load, since the warnings are raised while loading.
  LogCapture log;
  const std::string bytes = flags() + section(2, be32(3) + cstr("say \"hi\"")) + section(3, "") + section(4, "");
  auto code = load_ok(bytes);
  EXPECT_TRUE(code.instructions.empty());
  // Without instructions there is not even an end block, so address 0 has no node and counts as
  // unreachable.
  EXPECT_TRUE(code.block_starts.empty());
  EXPECT_FALSE(code.is_block_reachable(0));
  // The general warning comes first, then one per function in table order, starting with the
  // unnamed entry. A name is printed in quotes with its own quotes escaped, and a missing name
  // prints as None.
  EXPECT_EQ(log.warnings, (std::vector<std::string>{
                              "No instructions were loaded.",
                              "Function 'None' at address 0 has no corresponding node in raw_block_address_to_node.",
                              "Function 'Some(\"say \\\"hi\\\"\")' at address 3 has no corresponding node in "
                              "raw_block_address_to_node.",
                          }));
}

TEST(Loader, WellFormedFilesLoadSilently) {
  LogCapture log;
  Listing l;
  // Address 2 follows the Ret at 1, so f starts where a block starts anyway, and both functions
  // have a node.
  l.functions = {{"f", 2}};
  l.code.op(O::Pop).op(O::Ret).op(O::Pop).op(O::Ret);
  load_ok(l.bytes());
  EXPECT_TRUE(log.warnings.empty());
}

// ---- ownership ----

using Owner = std::optional<std::string>;

// Owner of the block at each address, "-" for unreachable code.
std::vector<std::string> owners(const LoadedBytecode& code) {
  std::vector<std::string> out;
  for (const auto& ins : code.instructions) {
    auto owner = code.function_name_for_address(ins.address);
    // The result has two layers: an error means that no walk reached the block, while a value
    // without a name means top-level code. Mixing them up would report dead code as "entry".
    out.push_back(!owner ? "-" : owner->value_or("entry"));
  }
  return out;
}

TEST(Ownership, WalkRules) {
  struct Case {
    const char* what;
    Listing listing;
    // One entry per instruction, in address order, so a block of several instructions repeats its
    // owner.
    std::vector<std::string> owners;
  };
  const auto listing = [](std::vector<std::pair<std::string, uint32_t>> functions, Code code) {
    Listing l;
    l.functions = std::move(functions);
    l.code = std::move(code);
    return l;
  };
  // The entry is walked first and then the functions in table order, and a later walk takes over
  // shared blocks. With g at 1 and f at 2 both jumping to 4, the order g, f gives 4 and 5 to f,
  // and the order f, g gives them to g. A walk stops at another function's start but not at a
  // block that is merely owned already: otherwise g would take 3 and leave 5 with f.
  const Case cases[] = {
      {"compiler layout: function jumps to address 0 (unfilled label)",
       // 0 Pop, 1 Jmp 8 | f: 2 PushArray, 3 PushTrue, 4 Jne 0, 5 PushNumber 0, 6 Ret | 7 Ret
       listing({{"f", 2}}, Code{}.op(O::Pop).op(O::Jmp, 8).op(O::PushArray).op(O::PushTrue).op(O::Jne, 0)
                               .op(O::PushNumber, 0).op(O::Ret).op(O::Ret)),
       {"entry", "entry", "f", "f", "f", "f", "f", "-"}},
      {"top-level code runs into a function's first block",
       // 0 Pop, 1 Pop | f: 2 Pop, 3 Ret
       listing({{"f", 2}}, Code{}.op(O::Pop).op(O::Pop).op(O::Pop).op(O::Ret)),
       {"entry", "entry", "f", "f"}},
      {"a function never walks into another function's start",
       // 0 Ret | f: 1 Jmp 3 | g: 2 Ret | h: 3 Jmp 2
       listing({{"f", 1}, {"g", 2}, {"h", 3}}, Code{}.op(O::Ret).op(O::Jmp, 3).op(O::Ret).op(O::Jmp, 2)),
       {"entry", "f", "g", "h"}},
      {"shared code goes to the function walked last (table order g, f)",
       // g: 1 Jmp 4 | f: 2 Jmp 4 | 3 Ret | 4 Pop, 5 Ret
       listing({{"g", 1}, {"f", 2}}, Code{}.op(O::Ret).op(O::Jmp, 4).op(O::Jmp, 4).op(O::Ret).op(O::Pop).op(O::Ret)),
       {"entry", "g", "f", "-", "f", "f"}},
      {"shared code goes to the function walked last (table order f, g)",
       listing({{"f", 2}, {"g", 1}}, Code{}.op(O::Ret).op(O::Jmp, 4).op(O::Jmp, 4).op(O::Ret).op(O::Pop).op(O::Ret)),
       {"entry", "g", "f", "-", "g", "g"}},
      {"a repeated name walks at its first position",
       listing({{"f", 2}, {"g", 1}, {"f", 2}},
               Code{}.op(O::Ret).op(O::Jmp, 4).op(O::Jmp, 4).op(O::Ret).op(O::Pop).op(O::Ret)),
       {"entry", "g", "f", "-", "g", "g"}},
      {"shared code reached through a block another walk already took",
       // f: 1 Jmp 3 | g: 2 Jmp 3 | 3 Pop, 4 Jmp 5 | 5 Pop, 6 Ret — g walks last
       listing({{"f", 1}, {"g", 2}}, Code{}.op(O::Ret).op(O::Jmp, 3).op(O::Jmp, 3).op(O::Pop).op(O::Jmp, 5)
                                         .op(O::Pop).op(O::Ret)),
       {"entry", "f", "g", "g", "g", "g", "g"}},
      {"top-level code shared with a function goes to the function",
       // 0 Jmp 3 | f: 1 PushTrue, 2 Jne 3 | 3 Pop, 4 Ret
       listing({{"f", 1}}, Code{}.op(O::Jmp, 3).op(O::PushTrue).op(O::Jne, 3).op(O::Pop).op(O::Ret)),
       {"entry", "f", "f", "f", "f"}},
      {"a loop back to the function's own start stays in the function",
       // f: 1 Pop, 2 Jmp 1 | 3 Ret
       listing({{"f", 1}}, Code{}.op(O::Ret).op(O::Pop).op(O::Jmp, 1).op(O::Ret)),
       {"entry", "f", "f", "-"}},
      {"two names at one address: the later one owns everything",
       listing({{"f", 1}, {"g", 1}}, Code{}.op(O::Ret).op(O::Pop).op(O::Ret)),
       {"entry", "g", "g"}},
      {"a named function at address 0 takes the top-level code",
       listing({{"main", 0}}, Code{}.op(O::Pop).op(O::Ret)),
       {"main", "main"}},
  };
  for (const auto& c : cases) {
    auto code = load_ok(c.listing.bytes());
    EXPECT_EQ(owners(code), c.owners) << c.what;
  }
}

TEST(Ownership, DeepGraphsWalkIteratively) {
  // 200,000 blocks in one chain of conditional jumps.
  Code code;
  constexpr int kBlocks = 200000;
  // Block i holds the instructions 2i and 2i + 1, and its jump goes to 2i + 2, the next block.
  // Target and fall-through are therefore the same block, and the graph is one chain as deep as it
  // is long.
  for (int i = 0; i < kBlocks; ++i) code.op(O::PushTrue).op(O::Jne, 2 * (i + 1));
  code.op(O::Ret);
  auto loaded = load_ok(instructions_only(code));
  EXPECT_TRUE(loaded.is_block_reachable(2 * kBlocks));
  // The address is that of the last Jne. The value must be an empty name, meaning the entry
  // function owns it; unreachable code would give an error instead.
  EXPECT_EQ(loaded.function_name_for_address(2 * kBlocks - 1).value(), std::nullopt);
}

}  // namespace
}  // namespace zorvan
