// The program model of one bytecode file: its functions in order, entry first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bytecode_loader.h"
#include "common.h"
#include "function.h"

namespace zorvan {

struct ModuleError {
  enum class Kind : uint8_t {
    FunctionNotFound, FunctionNameNotFound, FunctionNameAlreadyExists, FunctionAddressAlreadyExists, BytecodeLoaderError
  };
  Kind kind;
  FunctionId function_id;             // FunctionNotFound
  std::optional<std::string> name;    // NameNotFound, NameAlreadyExists, AddressAlreadyExists (owner)
  uint64_t address = 0;               // AddressAlreadyExists
  std::optional<BytecodeLoaderError> loader_error;
  std::string to_string() const;
};

// Functions are only ever added, never removed or reordered; a function's
// index is its position in functions().
class Module {
 public:
  // Loads the bytes and builds every function with its blocks and graph:
  // the entry function first, the others in order of their first owned
  // instruction; code no function reaches is dropped.
  static Result<Module, ModuleError> from_bytes(std::string_view bytes);

  const std::vector<Function>& functions() const { return functions_; }

  // Checks the name, then the address, before anything changes.
  Result<FunctionId, ModuleError> add_function(std::optional<std::string> name, uint64_t address);
  Result<FunctionId, ModuleError> get_function_id_by_name(const std::optional<std::string>& name) const;
  Result<const Function*, ModuleError> get_function_by_id(const FunctionId& id) const;
  Result<Function*, ModuleError> get_function_by_id_mut(const FunctionId& id);

 private:
  Module();
  Result<void, ModuleError> build(LoadedBytecode& code);
  // add_function, for a function that will hold `blocks` blocks.
  Result<FunctionId, ModuleError> add_function(std::optional<std::string> name, uint64_t address, size_t blocks);
  std::optional<size_t> position_of(const FunctionId& id) const;

  std::vector<Function> functions_;
  // Named functions by name (the entry function, with no name, is always
  // functions_[0]); every function by start address.
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<uint64_t, size_t> by_address_;
};

}  // namespace zorvan
