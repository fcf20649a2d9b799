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

class Module {
 public:
  // Loads the bytes and builds every function with its blocks and graph.
  static Result<Module, ModuleError> from_bytes(std::string_view bytes);

  const std::vector<Function>& functions() const { return functions_; }

  Result<FunctionId, ModuleError> add_function(std::optional<std::string> name, uint64_t address);
  Result<FunctionId, ModuleError> get_function_id_by_name(const std::optional<std::string>& name) const;
  Result<const Function*, ModuleError> get_function_by_id(const FunctionId& id) const;
  Result<Function*, ModuleError> get_function_by_id_mut(const FunctionId& id);

 private:
  Module();
  std::vector<Function> functions_;
  // name -> index in functions_ (the entry function under nullopt); address -> index
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<uint64_t, size_t> by_address_;
};

}  // namespace zorvan
