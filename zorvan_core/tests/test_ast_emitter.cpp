#include <gtest/gtest.h>

#include "ast/ast.h"
#include "emitter.h"

namespace zorvan {
namespace {

TEST(EmitterSmoke, AssignmentPrints) {
  auto sum = make_binary(make_identifier("a"), make_identifier("b"), BinaryOperator::Add).value();
  auto stmt = make_assignment(make_identifier("y"), std::move(sum)).value();
  Emitter emitter(EmitterConfig{});
  EXPECT_EQ(emitter.emit(stmt).text, "y = a + b;");
}

}  // namespace
}  // namespace zorvan
