#include "module.h"

#include <algorithm>

namespace zorvan {

namespace {

ModuleError module_error(ModuleError::Kind kind) { return ModuleError{kind, {}, std::nullopt, 0, std::nullopt}; }

std::string shown_name(const std::optional<std::string>& name) { return name ? *name : "{entry function}"; }

}  // namespace

std::string ModuleError::to_string() const {
  switch (kind) {
    case Kind::FunctionNotFound: return "Function not found: " + function_id.to_string();
    case Kind::FunctionNameNotFound: return "Function not found: " + shown_name(name);
    case Kind::FunctionNameAlreadyExists: return "Function with name " + shown_name(name) + " already exists.";
    case Kind::FunctionAddressAlreadyExists:
      return "Function with address " + std::to_string(address) + " already exists with the name " +
             shown_name(name) + ".";
    case Kind::BytecodeLoaderError:
      return "BytecodeLoaderError: " + (loader_error ? loader_error->to_string() : std::string());
  }
  return {};
}

Module::Module() {
  functions_.emplace_back(FunctionId{0, std::nullopt, 0});
  by_address_.emplace(0, 0);
}

Result<Module, ModuleError> Module::from_bytes(std::string_view bytes) {
  Module module;
  ByteStream stream(bytes);
  auto loaded = load_bytecode(stream);
  if (!loaded) {
    auto e = module_error(ModuleError::Kind::BytecodeLoaderError);
    e.loader_error = std::move(loaded).error();
    return unexpected(std::move(e));
  }
  ZV_TRY_VOID(module.build(*loaded));
  return module;
}

// Distributes the reachable instructions block by block, in address order,
// and wires each function's graph from the last instruction of each block.
// The loader's instructions are moved into the blocks and freed from the
// loader's list as they go, so the two copies never coexist in full.
Result<void, ModuleError> Module::build(LoadedBytecode& code) {
  const auto& starts = code.block_starts;
  auto& instructions = code.instructions;
  const uint64_t count = instructions.size();
  const size_t nodes = starts.size();

  constexpr size_t kNotCreated = SIZE_MAX;
  std::vector<size_t> module_index(code.function_map.size(), kNotCreated);
  module_index[0] = 0;  // the entry function is function_map's first entry
  // Blocks each function will hold (its Entry block, the ModuleEnd block of
  // the top-level code), so that each list grows once.
  std::vector<size_t> block_count(code.function_map.size(), 1);
  block_count[0] = 2;
  for (size_t node = 0; node < nodes; ++node) {
    if (code.block_to_function[node] != kNoOwner) ++block_count[code.block_to_function[node]];
  }
  functions_.reserve(functions_.size() + code.function_map.size());
  functions_[0].reserve_blocks(block_count[0]);
  by_name_.reserve(code.function_map.size());
  by_address_.reserve(code.function_map.size());

  // The block each raw block became, by node: its index in its owner's list.
  std::vector<uint32_t> block_of_node(nodes, kNoIndex);
  for (size_t node = 0; node < nodes; ++node) {
    const uint32_t owner = code.block_to_function[node];
    if (owner == kNoOwner) continue;  // unreachable code is dropped
    const uint64_t begin = starts[node];
    const uint64_t end = std::min<uint64_t>(node + 1 < nodes ? starts[node + 1] : count, count);
    if (begin >= end) continue;

    size_t& index = module_index[owner];
    if (index == kNotCreated) {
      const auto& [name, address] = code.function_map[owner];
      index = ZV_TRY(add_function(name, address, block_count[owner])).index;
    }
    Function& function = functions_[index];
    // The code at the function's own address fills its Entry block; block
    // starts are distinct, so every other block is new.
    size_t block = 0;
    if (begin != function.id().address) {
      const auto created = function.create_block(BasicBlockType::Normal, begin);
      ZV_INVARIANT(created.has_value(), "a Normal block can always be created");
      block = created->index;
    }
    block_of_node[node] = static_cast<uint32_t>(block);
    // Instructions before `begin` belong to no function: their chunks go
    // with the ones taken.
    instructions.move_to(begin, end, function.block_at(block).instructions);
    instructions.release_below(end);
  }
  instructions = {};

  // The end of the file: top-level code that runs off its end flows here.
  const auto module_end = functions_[0].create_block(BasicBlockType::ModuleEnd, count);
  ZV_INVARIANT(module_end.has_value(), "a ModuleEnd block can always be created");

  // A target outside the function (another function's code, or the end of the
  // file from a named function) gets no edge. A target in a block the
  // function owns is found through its node; anything else (the ModuleEnd
  // block) by address.
  std::vector<uint32_t> owner_of(functions_.size(), kNoOwner);
  for (size_t owner = 0; owner < module_index.size(); ++owner) {
    if (module_index[owner] != kNotCreated) owner_of[module_index[owner]] = static_cast<uint32_t>(owner);
  }
  for (size_t f = 0; f < functions_.size(); ++f) {
    Function& function = functions_[f];
    const uint32_t owner = owner_of[f];
    const size_t block_count = function.blocks().size();
    for (size_t b = 0; b < block_count; ++b) {
      const BasicBlock& block = function.blocks()[b];
      if (block.instructions.empty()) continue;
      const BlockExits exits = block_exits(block.instructions.back());
      const auto link = [&](uint64_t address) {
        const auto node = code.node_for_address(address);
        if (node && code.block_to_function[*node] == owner && block_of_node[*node] != kNoIndex) {
          function.add_edge_between(b, block_of_node[*node]);
          return;
        }
        auto to = function.get_basic_block_id_by_address(address);
        if (!to) return;
        function.add_edge_between(b, to->index);
      };
      if (exits.jump) link(*exits.jump);
      if (exits.fallthrough) link(*exits.fallthrough);
    }
  }
  return {};
}

Result<FunctionId, ModuleError> Module::add_function(std::optional<std::string> name, uint64_t address) {
  return add_function(std::move(name), address, 1);
}

Result<FunctionId, ModuleError> Module::add_function(std::optional<std::string> name, uint64_t address,
                                                     size_t blocks) {
  if (!name || by_name_.contains(*name)) {
    auto e = module_error(ModuleError::Kind::FunctionNameAlreadyExists);
    e.name = std::move(name);
    return unexpected(std::move(e));
  }
  if (auto it = by_address_.find(address); it != by_address_.end()) {
    auto e = module_error(ModuleError::Kind::FunctionAddressAlreadyExists);
    e.address = address;
    e.name = functions_[it->second].id().name;
    return unexpected(std::move(e));
  }
  const size_t index = functions_.size();
  FunctionId id{index, std::move(name), address};
  by_name_.emplace(*id.name, index);
  by_address_.emplace(address, index);
  functions_.emplace_back(id, blocks);
  return id;
}

Result<FunctionId, ModuleError> Module::get_function_id_by_name(const std::optional<std::string>& name) const {
  if (!name) return functions_.front().id();
  auto it = by_name_.find(*name);
  if (it == by_name_.end()) {
    auto e = module_error(ModuleError::Kind::FunctionNameNotFound);
    e.name = name;
    return unexpected(std::move(e));
  }
  return functions_[it->second].id();
}

// An id names its own position, so a lookup is an index check plus a
// comparison of the whole id.
std::optional<size_t> Module::position_of(const FunctionId& id) const {
  if (id.index >= functions_.size() || functions_[id.index].id() != id) return std::nullopt;
  return id.index;
}

Result<const Function*, ModuleError> Module::get_function_by_id(const FunctionId& id) const {
  auto pos = position_of(id);
  if (!pos) {
    auto e = module_error(ModuleError::Kind::FunctionNotFound);
    e.function_id = id;
    return unexpected(std::move(e));
  }
  return &functions_[*pos];
}

Result<Function*, ModuleError> Module::get_function_by_id_mut(const FunctionId& id) {
  auto pos = position_of(id);
  if (!pos) {
    auto e = module_error(ModuleError::Kind::FunctionNotFound);
    e.function_id = id;
    return unexpected(std::move(e));
  }
  return &functions_[*pos];
}

}  // namespace zorvan
