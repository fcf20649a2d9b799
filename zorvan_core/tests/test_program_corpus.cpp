// Every sample file compiled by a real GS2 compiler loads and builds a module
// whose parts agree with the loader's view of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "module.h"
#include "test_corpus.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

using namespace test_corpus;

TEST(Corpus, EveryFileBuildsAModuleInFirstInstructionOrder) {
  const auto files = corpus_files();
  ZV_REQUIRE_CORPUS(files);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = read_all(path);
    ByteStream stream(bytes);
    auto loaded = load_bytecode(stream);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    auto module = Module::from_bytes(bytes);
    ASSERT_TRUE(module.has_value()) << module.error().to_string();

    const auto& functions = module->functions();
    ASSERT_FALSE(functions.empty());
    EXPECT_EQ(functions[0].id(), (FunctionId{0, std::nullopt, 0}));
    size_t reachable = 0;
    for (const auto& ins : loaded->instructions) reachable += loaded->is_block_reachable(ins.address) ? 1 : 0;

    size_t placed = 0;
    uint64_t previous_first = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
      const Function& f = functions[i];
      EXPECT_EQ(f.id().index, i);
      const auto& blocks = f.blocks();
      // Blocks are in order of their first instruction; every block but the
      // entry function's ModuleEnd holds instructions, all owned by f.
      uint64_t last_first = 0;
      for (size_t b = 0; b < blocks.size(); ++b) {
        const BasicBlock& block = blocks[b];
        EXPECT_EQ(block.id.index, b);
        if (block.id.block_type == BasicBlockType::ModuleEnd) {
          EXPECT_EQ(i, 0u);
          EXPECT_EQ(b, blocks.size() - 1);
          EXPECT_EQ(block.id.address, loaded->instructions.size());
          continue;
        }
        ASSERT_FALSE(block.instructions.empty()) << block.id.to_string();
        EXPECT_EQ(block.instructions.front().address, block.id.address);
        if (b > 0) {
          EXPECT_GT(block.id.address, last_first) << "blocks out of order in " << f.id().to_string();
        }
        last_first = block.id.address;
        for (const auto& ins : block.instructions) {
          EXPECT_EQ(loaded->function_name_for_address(ins.address).value(), f.id().name);
        }
        placed += block.instructions.size();
        const auto successors = f.get_successors(block.id).value();
        for (const auto& s : successors) EXPECT_TRUE(f.get_basic_block_by_id(s).has_value());
      }
      if (i == 0) continue;
      // A named function starts with its own table address and comes after
      // every function whose first owned instruction is earlier.
      EXPECT_EQ(loaded->function_address(*f.id().name), f.id().address);
      EXPECT_EQ(blocks[0].id.address, f.id().address);
      EXPECT_GT(f.id().address, previous_first) << f.id().to_string() << " out of order";
      previous_first = f.id().address;
    }
    EXPECT_EQ(placed, reachable);
  }
}

// Damaged files either fail with an error or still give a well-formed module;
// run under the sanitizers this also shows that nothing reads out of bounds.
TEST(Corpus, DamagedFilesFailCleanlyOrBuild) {
  auto files = corpus_files();
  ZV_REQUIRE_CORPUS(files);
  std::erase_if(files, [](const fs::path& p) { return p.filename().string().rfind("shape_", 0) != 0; });
  const auto check = [](const std::string& bytes) {
    auto module = Module::from_bytes(bytes);
    if (!module) {
      EXPECT_FALSE(module.error().to_string().empty());
      return;
    }
    const auto& entry = module->functions().front();
    EXPECT_EQ(entry.id(), (FunctionId{0, std::nullopt, 0}));
    EXPECT_EQ(entry.blocks().back().id.block_type, BasicBlockType::ModuleEnd);
    for (const auto& f : module->functions()) {
      const auto order = f.get_reverse_post_order(f.get_entry_basic_block().id);
      ASSERT_TRUE(order.has_value());
      EXPECT_EQ(order->front(), f.get_entry_basic_block().id);
    }
  };
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string original = read_all(path);
    for (size_t length = 0; length < original.size(); length += 7) check(original.substr(0, length));
    for (size_t at = 0; at < original.size(); ++at) {
      for (uint8_t value : {0x00, 0x01, 0xf3, 0xff}) {
        std::string damaged = original;
        damaged[at] = static_cast<char>(value);
        check(damaged);
      }
    }
  }
}

}  // namespace
}  // namespace zorvan
