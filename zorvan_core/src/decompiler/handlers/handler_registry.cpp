#include "handler_registry.h"

#include <initializer_list>

namespace zorvan {
namespace {

void assign(HandlerTable& table, const OpcodeHandler& handler, std::initializer_list<Opcode> opcodes) {
  for (Opcode op : opcodes) table[static_cast<uint8_t>(op)] = &handler;
}

HandlerTable build_registry() {
  using O = Opcode;
  HandlerTable table{};
  assign(table, pop_handler(), {O::Pop});
  assign(table, nop_handler(),
         {O::Jmp, O::IncreaseLoopCounter, O::FunctionStart, O::ConvertToFloat, O::ConvertToString,
          O::ConvertToObject, O::ConvertToVariable, O::ShortCircuitEnd, O::MarkRegisterVariable, O::WithEnd});
  assign(table, literal_handler(), {O::PushNumber, O::PushString, O::PushTrue, O::PushFalse, O::PushNull});
  assign(table, variable_handler(),
         {O::PushVariable, O::Pi, O::This, O::ThisO, O::Player, O::PlayerO, O::Level, O::Temp, O::Params});
  assign(table, unary_operation_handler(), {O::LogicalNot, O::UnarySubtract, O::BitwiseInvert});
  assign(table, binary_operation_handler(),
         {O::Add, O::Subtract, O::Multiply, O::Divide, O::Modulo, O::Power, O::Equal, O::NotEqual, O::LessThan,
          O::GreaterThan, O::LessThanOrEqual, O::GreaterThanOrEqual, O::BitwiseOr, O::BitwiseAnd, O::BitwiseXor,
          O::In, O::ShiftLeft, O::ShiftRight, O::Join});
  assign(table, builtin_call_handler(),
         {O::Sleep, O::WaitFor, O::MakeVar, O::ObjIndex, O::ObjType, O::Format, O::Int, O::Abs, O::Random,
          O::Sin, O::Cos, O::ArcTan, O::Min, O::Max, O::GetAngle, O::GetDir, O::VecX, O::VecY, O::ObjLink,
          O::Char, O::ObjTrim, O::ObjLength, O::ObjPos, O::ObjCharAt, O::ObjSubstring, O::ObjStarts, O::ObjEnds,
          O::ObjTokenize, O::GetTranslation, O::ObjPositions, O::ObjSize, O::ObjSubArray, O::ObjAddString,
          O::ObjDeleteString, O::ObjRemoveString, O::ObjReplaceString, O::ObjInsertString, O::ObjClear});
  assign(table, call_handler(), {O::Call, O::EndArray, O::EndParams});
  assign(table, access_handler(), {O::AccessMember, O::NewObject, O::Assign, O::ArrayAccess});
  assign(table, general_handler(),
         {O::Ret, O::Copy, O::NewUninitializedArray, O::New, O::SetRegister, O::GetRegister, O::Inc, O::Dec});
  assign(table, branch_handler(), {O::Jeq, O::Jne, O::With, O::ForEach});
  assign(table, short_circuit_handler(), {O::ShortCircuitOr, O::ShortCircuitAnd});
  assign(table, array_element_handler(),
         {O::InRange, O::AssignArray, O::AssignMultiDimensionalArrayIndex, O::AssignMultiDimensionalArray});
  return table;
}

HandlerTable build_complete_mode_handlers() {
  using O = Opcode;
  HandlerTable table{};
  assign(table, builtin_call_handler(), {O::SetArray, O::Exp, O::Log, O::ObjIndices});
  assign(table, array_element_handler(), {O::MultiDimenArray});
  return table;
}

}  // namespace

// Function-local statics: built once on first use, thread-safe by the
// language's guarantee, read-only afterwards.
const HandlerTable& handler_registry() {
  static const HandlerTable table = build_registry();
  return table;
}

const HandlerTable& complete_mode_handlers() {
  static const HandlerTable table = build_complete_mode_handlers();
  return table;
}

}  // namespace zorvan
