// Printing cost against output size. Each shape is printed at two scales
// (1x and 10x where the nesting limit allows it); time per output byte should
// stay flat when printing is linear. Times are the thread's CPU time, so other
// work on a shared machine does not inflate them.
//
//   bench_emitter [repetitions-scale]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "emitter.h"

using namespace zorvan;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Expression id(const std::string& name) { return make_identifier(name); }
Expression num(int32_t value) { return make_literal(LitNumber{value}); }
std::string numbered(const char* prefix, size_t i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// "a + (a + (a + ...))" with `levels` levels.
AstNode addition_chain(uint32_t levels) {
  Expression e = id("a");
  for (uint32_t h = 1; h < levels; ++h) e = make_binary(id("a"), std::move(e), BinaryOperator::Add).value();
  return make_expression_node(std::move(e));
}

// callee(v0, v1, ..., v{n-1}) as the right-hand side of an assignment.
AstNode wide_call(size_t arguments) {
  std::vector<Expression> args;
  args.reserve(arguments);
  for (size_t i = 0; i < arguments; ++i) args.push_back(id(numbered("v", i)));
  return make_assignment(id("r"), make_call(id("callee"), std::move(args)).value()).value();
}

// A function body of `count` assignments "x{i} = x{i} + 1" (printed as x{i}++;)
// alternating with plain assignments.
AstNode long_block(size_t count) {
  std::vector<AstNode> statements;
  statements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = numbered("x", i);
    Expression rhs = make_binary(id(name), num(i % 2 ? 1 : static_cast<int32_t>(i)), BinaryOperator::Add).value();
    statements.push_back(make_assignment(id(name), std::move(rhs)).value());
  }
  return make_function_decl(ArrayLiteral{}, std::move(statements), "f").value();
}

// `depth` while loops inside each other around one assignment.
AstNode nested_blocks(uint32_t depth) {
  AstNode inner = make_assignment(id("x"), num(1)).value();
  for (uint32_t i = 0; i < depth; ++i) {
    std::vector<AstNode> body;
    body.push_back(std::move(inner));
    inner = make_control_flow(ControlFlowType::While, id("c"), std::move(body)).value();
  }
  std::vector<AstNode> body;
  body.push_back(std::move(inner));
  return make_function_decl(ArrayLiteral{}, std::move(body), "f").value();
}

void measure(const char* name, const char* scale, const AstNode& tree, int repetitions) {
  EmitterConfig config;
  config.format_hex = false;
  size_t bytes = 0;
  double start = cpu_seconds();
  for (int i = 0; i < repetitions; ++i) bytes = Emitter(config).emit(tree).text.size();
  double seconds = (cpu_seconds() - start) / repetitions;

  double clone_start = cpu_seconds();
  for (int i = 0; i < repetitions; ++i) {
    AstNode copy = tree;  // copied and destroyed
  }
  double clone_seconds = (cpu_seconds() - clone_start) / repetitions;

  std::printf("%-22s %-4s %12zu bytes  print %10.1f us  %6.2f ns/byte   clone+destroy %10.1f us\n", name, scale,
              bytes, seconds * 1e6, seconds * 1e9 / static_cast<double>(bytes), clone_seconds * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::atoi(argv[1]) : 1;
  if (scale < 1) scale = 1;

  // The chain cannot grow past the limit: 0.1x and 1x.
  measure("addition chain", "0.1x", addition_chain(kNestingLimit / 10), 2000 * scale);
  measure("addition chain", "1x", addition_chain(kNestingLimit), 200 * scale);

  measure("call arguments", "1x", wide_call(10'000), 100 * scale);
  measure("call arguments", "10x", wide_call(100'000), 10 * scale);

  measure("block statements", "1x", long_block(10'000), 100 * scale);
  measure("block statements", "10x", long_block(100'000), 10 * scale);

  // Indentation makes this output grow with the square of the depth; the
  // cost per byte is what must stay flat.
  measure("nested blocks", "0.1x", nested_blocks(kNestingLimit / 10 - 3), 200 * scale);
  measure("nested blocks", "1x", nested_blocks(kNestingLimit - 3), 10 * scale);
  return 0;
}
