#include "instruction.h"

namespace zorvan {

std::string_view opcode_name(Opcode op) {
  switch (op) {
    case Opcode::Jmp: return "Jmp";
    case Opcode::Jeq: return "Jeq";
    case Opcode::ShortCircuitOr: return "ShortCircuitOr";
    case Opcode::Jne: return "Jne";
    case Opcode::ShortCircuitAnd: return "ShortCircuitAnd";
    case Opcode::Call: return "Call";
    case Opcode::Ret: return "Ret";
    case Opcode::Sleep: return "Sleep";
    case Opcode::IncreaseLoopCounter: return "IncreaseLoopCounter";
    case Opcode::FunctionStart: return "FunctionStart";
    case Opcode::WaitFor: return "WaitFor";
    case Opcode::PushNumber: return "PushNumber";
    case Opcode::PushString: return "PushString";
    case Opcode::PushVariable: return "PushVariable";
    case Opcode::PushArray: return "PushArray";
    case Opcode::PushTrue: return "PushTrue";
    case Opcode::PushFalse: return "PushFalse";
    case Opcode::PushNull: return "PushNull";
    case Opcode::Pi: return "Pi";
    case Opcode::Copy: return "Copy";
    case Opcode::Swap: return "Swap";
    case Opcode::Pop: return "Pop";
    case Opcode::ConvertToFloat: return "ConvertToFloat";
    case Opcode::ConvertToString: return "ConvertToString";
    case Opcode::AccessMember: return "AccessMember";
    case Opcode::ConvertToObject: return "ConvertToObject";
    case Opcode::EndArray: return "EndArray";
    case Opcode::NewUninitializedArray: return "NewUninitializedArray";
    case Opcode::SetArray: return "SetArray";
    case Opcode::New: return "New";
    case Opcode::MakeVar: return "MakeVar";
    case Opcode::NewObject: return "NewObject";
    case Opcode::ConvertToVariable: return "ConvertToVariable";
    case Opcode::ShortCircuitEnd: return "ShortCircuitEnd";
    case Opcode::SetRegister: return "SetRegister";
    case Opcode::GetRegister: return "GetRegister";
    case Opcode::MarkRegisterVariable: return "MarkRegisterVariable";
    case Opcode::Assign: return "Assign";
    case Opcode::EndParams: return "EndParams";
    case Opcode::Inc: return "Inc";
    case Opcode::Dec: return "Dec";
    case Opcode::Add: return "Add";
    case Opcode::Subtract: return "Subtract";
    case Opcode::Multiply: return "Multiply";
    case Opcode::Divide: return "Divide";
    case Opcode::Modulo: return "Modulo";
    case Opcode::Power: return "Power";
    case Opcode::LogicalNot: return "LogicalNot";
    case Opcode::UnarySubtract: return "UnarySubtract";
    case Opcode::Equal: return "Equal";
    case Opcode::NotEqual: return "NotEqual";
    case Opcode::LessThan: return "LessThan";
    case Opcode::GreaterThan: return "GreaterThan";
    case Opcode::LessThanOrEqual: return "LessThanOrEqual";
    case Opcode::GreaterThanOrEqual: return "GreaterThanOrEqual";
    case Opcode::BitwiseOr: return "BitwiseOr";
    case Opcode::BitwiseAnd: return "BitwiseAnd";
    case Opcode::BitwiseXor: return "BitwiseXor";
    case Opcode::BitwiseInvert: return "BitwiseInvert";
    case Opcode::InRange: return "InRange";
    case Opcode::In: return "In";
    case Opcode::ObjIndex: return "ObjIndex";
    case Opcode::ObjType: return "ObjType";
    case Opcode::Format: return "Format";
    case Opcode::Int: return "Int";
    case Opcode::Abs: return "Abs";
    case Opcode::Random: return "Random";
    case Opcode::Sin: return "Sin";
    case Opcode::Cos: return "Cos";
    case Opcode::ArcTan: return "ArcTan";
    case Opcode::Exp: return "Exp";
    case Opcode::Log: return "Log";
    case Opcode::Min: return "Min";
    case Opcode::Max: return "Max";
    case Opcode::GetAngle: return "GetAngle";
    case Opcode::GetDir: return "GetDir";
    case Opcode::VecX: return "VecX";
    case Opcode::VecY: return "VecY";
    case Opcode::ObjIndices: return "ObjIndices";
    case Opcode::ObjLink: return "ObjLink";
    case Opcode::ShiftLeft: return "ShiftLeft";
    case Opcode::ShiftRight: return "ShiftRight";
    case Opcode::Char: return "Char";
    case Opcode::ObjTrim: return "ObjTrim";
    case Opcode::ObjLength: return "ObjLength";
    case Opcode::ObjPos: return "ObjPos";
    case Opcode::Join: return "Join";
    case Opcode::ObjCharAt: return "ObjCharAt";
    case Opcode::ObjSubstring: return "ObjSubstring";
    case Opcode::ObjStarts: return "ObjStarts";
    case Opcode::ObjEnds: return "ObjEnds";
    case Opcode::ObjTokenize: return "ObjTokenize";
    case Opcode::GetTranslation: return "GetTranslation";
    case Opcode::ObjPositions: return "ObjPositions";
    case Opcode::ObjSize: return "ObjSize";
    case Opcode::ArrayAccess: return "ArrayAccess";
    case Opcode::AssignArray: return "AssignArray";
    case Opcode::AssignMultiDimensionalArrayIndex: return "AssignMultiDimensionalArrayIndex";
    case Opcode::AssignMultiDimensionalArray: return "AssignMultiDimensionalArray";
    case Opcode::ObjSubArray: return "ObjSubArray";
    case Opcode::ObjAddString: return "ObjAddString";
    case Opcode::ObjDeleteString: return "ObjDeleteString";
    case Opcode::ObjRemoveString: return "ObjRemoveString";
    case Opcode::ObjReplaceString: return "ObjReplaceString";
    case Opcode::ObjInsertString: return "ObjInsertString";
    case Opcode::ObjClear: return "ObjClear";
    case Opcode::MultiDimenArray: return "MultiDimenArray";
    case Opcode::With: return "With";
    case Opcode::WithEnd: return "WithEnd";
    case Opcode::ForEach: return "ForEach";
    case Opcode::This: return "This";
    case Opcode::ThisO: return "ThisO";
    case Opcode::Player: return "Player";
    case Opcode::PlayerO: return "PlayerO";
    case Opcode::Level: return "Level";
    case Opcode::Temp: return "Temp";
    case Opcode::Params: return "Params";
    case Opcode::ImmStringByte: return "ImmStringByte";
    case Opcode::ImmStringShort: return "ImmStringShort";
    case Opcode::ImmStringInt: return "ImmStringInt";
    case Opcode::ImmByte: return "ImmByte";
    case Opcode::ImmShort: return "ImmShort";
    case Opcode::ImmInt: return "ImmInt";
    case Opcode::ImmFloat: return "ImmFloat";
  }
  return "?";
}

std::string OpcodeError::to_string() const { return "Invalid opcode: " + std::to_string(byte); }

Result<Opcode, OpcodeError> opcode_from_byte(uint8_t byte) {
  switch (byte) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 50:
    case 51:
    case 52:
    case 53:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 68:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
    case 101:
    case 102:
    case 103:
    case 110:
    case 111:
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:
    case 117:
    case 118:
    case 119:
    case 120:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135:
    case 136:
    case 137:
    case 138:
    case 139:
    case 140:
    case 141:
    case 142:
    case 150:
    case 151:
    case 163:
    case 180:
    case 181:
    case 182:
    case 183:
    case 184:
    case 189:
    case 190:
    case 240:
    case 241:
    case 242:
    case 243:
    case 244:
    case 245:
    case 246:
      return static_cast<Opcode>(byte);
    default:
      return unexpected(OpcodeError{byte});
  }
}

bool is_conditional_jump(Opcode op) { return op == Opcode::Jeq || op == Opcode::Jne; }

bool is_branch(Opcode op) {
  switch (op) {
    case Opcode::Jeq:
    case Opcode::Jne:
    case Opcode::ShortCircuitOr:
    case Opcode::ShortCircuitAnd:
    case Opcode::With:
    case Opcode::ForEach:
      return true;
    default:
      return false;
  }
}

bool is_block_end(Opcode op) {
  switch (op) {
    case Opcode::Jmp:
    case Opcode::Ret:
    case Opcode::ShortCircuitEnd:
    case Opcode::WithEnd:
      return true;
    default:
      return is_branch(op);
  }
}

bool is_operand_carrier(Opcode op) {
  const auto v = static_cast<uint8_t>(op);
  return v >= 0xf0 && v <= 0xf6;
}

OperandError OperandError::invalid_conversion(std::string from, std::string to) {
  return OperandError{Kind::InvalidConversion, std::move(from), std::move(to), 0};
}

OperandError OperandError::invalid_jump_target(uint64_t address) {
  return OperandError{Kind::InvalidJumpTarget, {}, {}, address};
}

std::string OperandError::to_string() const {
  if (kind == Kind::InvalidJumpTarget) return "Invalid jump target: " + std::to_string(address);
  return "Attempted to convert " + from + " operand to a " + to;
}

Result<int32_t, OperandError> Operand::get_number_value() const {
  if (const auto* n = std::get_if<Number>(&value)) return n->value;
  return unexpected(OperandError::invalid_conversion("String/Float", "Number"));
}

Result<std::string, OperandError> Operand::get_string_value() const {
  if (const auto* s = std::get_if<String>(&value)) return s->text;
  if (const auto* f = std::get_if<Float>(&value)) return f->text;
  return unexpected(OperandError::invalid_conversion("Number", "String"));
}

std::string debug_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Operand::debug_string() const {
  if (const auto* s = std::get_if<String>(&value)) return "String(" + debug_quote(s->text) + ")";
  if (const auto* f = std::get_if<Float>(&value)) return "Float(" + debug_quote(f->text) + ")";
  return "Number(" + std::to_string(std::get<Number>(value).value) + ")";
}

}  // namespace zorvan
