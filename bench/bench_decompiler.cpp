// Decompiles synthetic functions built in memory and prints instructions per
// second and the peak resident memory.
//
//   bench_decompiler [instructions] [linear|branches|copies]
//
// linear:   one block of assignments, calls and member writes
// branches: the same statements, every fourth one guarded by an if
// copies:   compound assignments (Copy) and increments on member accesses
// doubling: `x; (Copy; Add) x 40` padded with Pops to the size asked for; it
//           must fail fast on the copy budget with bounded memory
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decompiler/function_decompiler.h"
#include "function.h"

using namespace zorvan;

namespace {

Instruction op(Opcode o) { return Instruction{o, 0, std::nullopt}; }
Instruction num(Opcode o, int32_t v) { return Instruction{o, 0, Operand{Operand::Number{v}}}; }
Instruction var(const char* name) { return Instruction{Opcode::PushVariable, 0, Operand{Operand::String{name}}}; }

// One source statement's worth of instructions, chosen by a counter.
void statement(std::vector<Instruction>& out, uint64_t k, bool copies) {
  static const char* names[] = {"x", "y", "speed", "count", "target", "msg"};
  const char* a = names[k % 6];
  const char* b = names[(k / 6) % 6];
  if (copies) {
    switch (k % 3) {
      case 0:  // a.b += 5
        out.insert(out.end(), {var(a), var(b), op(Opcode::AccessMember), op(Opcode::Copy),
                               op(Opcode::ConvertToFloat), num(Opcode::PushNumber, 5), op(Opcode::Add),
                               op(Opcode::Assign)});
        return;
      case 1:  // a++
        out.insert(out.end(), {var(a), op(Opcode::Inc), op(Opcode::Pop)});
        return;
      default:  // for-each header shape: keeps values on the stack
        out.insert(out.end(), {var(a), var(b), op(Opcode::ShortCircuitEnd), op(Opcode::Pop), op(Opcode::Pop)});
        return;
    }
  }
  switch (k % 4) {
    case 0:  // a = b * 3 + 1
      out.insert(out.end(), {var(a), var(b), num(Opcode::PushNumber, 3), op(Opcode::Multiply),
                             num(Opcode::PushNumber, 1), op(Opcode::Add), op(Opcode::Assign)});
      return;
    case 1:  // f(a, "text")
      out.insert(out.end(), {op(Opcode::PushArray), Instruction{Opcode::PushString, 0, Operand{Operand::String{"text"}}},
                             var(a), var("f"), op(Opcode::Call), op(Opcode::Pop)});
      return;
    case 2:  // player.a = b.length()
      out.insert(out.end(), {op(Opcode::Player), var(a), op(Opcode::AccessMember), var(b), op(Opcode::ObjLength),
                             op(Opcode::Assign)});
      return;
    default:  // arr[a] = b
      out.insert(out.end(), {var("arr"), var(a), var(b), op(Opcode::AssignArray)});
      return;
  }
}

// Appends `instructions` to a block, numbering addresses from `next`.
void fill(Function& f, const BasicBlockId& id, std::vector<Instruction> instructions, uint64_t& next) {
  auto* block = *f.get_basic_block_by_id_mut(id);
  for (auto& instruction : instructions) {
    instruction.address = next++;
    block->instructions.push_back(std::move(instruction));
  }
}

Function build(uint64_t target, const std::string& shape) {
  Function f(FunctionId{0, std::nullopt, 0});
  uint64_t next = 0;
  uint64_t k = 0;
  if (shape == "doubling") {
    std::vector<Instruction> body = {var("x")};
    for (int i = 0; i < 40; ++i) body.insert(body.end(), {op(Opcode::Copy), op(Opcode::Add)});
    body.push_back(op(Opcode::Ret));
    while (body.size() < target) body.push_back(op(Opcode::Pop));
    fill(f, f.get_entry_basic_block().id, std::move(body), next);
    return f;
  }
  if (shape != "branches") {
    std::vector<Instruction> body;
    while (body.size() < target) statement(body, k++, shape == "copies");
    body.insert(body.end(), {num(Opcode::PushNumber, 0), op(Opcode::Ret)});
    fill(f, f.get_entry_basic_block().id, std::move(body), next);
    return f;
  }
  // if (c) { s } s s s, repeated: head block (statements + condition),
  // guarded block, then the next head.
  BasicBlockId head = f.get_entry_basic_block().id;
  while (next < target) {
    std::vector<Instruction> first;
    for (int i = 0; i < 3; ++i) statement(first, k++, false);
    first.insert(first.end(), {var("c"), op(Opcode::Jne)});
    std::vector<Instruction> guarded;
    statement(guarded, k++, false);
    const uint64_t guarded_address = next + first.size();
    const uint64_t join_address = guarded_address + guarded.size();
    first.back().operand = Operand{Operand::Number{static_cast<int32_t>(join_address)}};
    fill(f, head, std::move(first), next);
    const BasicBlockId then_block = *f.create_block(BasicBlockType::Normal, guarded_address);
    fill(f, then_block, std::move(guarded), next);
    const BasicBlockId join = *f.create_block(BasicBlockType::Normal, join_address);
    (void)f.add_edge(head, join);       // the jump first,
    (void)f.add_edge(head, then_block);  // then the fall-through
    (void)f.add_edge(then_block, join);
    head = join;
  }
  fill(f, head, {num(Opcode::PushNumber, 0), op(Opcode::Ret)}, next);
  return f;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::string shape = argc > 2 ? argv[2] : "linear";
  const Function function = build(target, shape);
  uint64_t instructions = 0;
  for (const auto& block : function.blocks()) instructions += block.instructions.size();

  EmitterConfig config;
  config.format_hex = false;
  const auto start = std::chrono::steady_clock::now();
  FunctionDecompiler decompiler(function);
  auto text = decompiler.decompile(config);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!text) {
    std::printf("shape %s: %llu instructions, failed after %.3f s, peak RSS %.1f MiB: %s\n", shape.c_str(),
                static_cast<unsigned long long>(instructions), seconds, peak_rss_kib() / 1024.0,
                text.error().to_string().c_str());
    return shape == "doubling" ? 0 : 1;
  }
  std::printf("shape %s: %llu instructions in %zu blocks, %.3f s, %.0f instructions/s, %zu bytes of output, "
              "peak RSS %.1f MiB\n",
              shape.c_str(), static_cast<unsigned long long>(instructions), function.blocks().size(), seconds,
              instructions / seconds, text->size(), peak_rss_kib() / 1024.0);
  return 0;
}
