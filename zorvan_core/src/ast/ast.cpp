#include "ast/ast.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

namespace zorvan {

namespace {

// Node ids: each thread draws from a range of its own, taken from a counter
// shared by every thread and never reset, so ids stay unique across threads
// without an atomic operation per node, and follow each other within a
// thread.
constexpr int kIdRangeBits = 28;
constinit std::atomic<uint64_t> g_next_id_range{0};
struct IdRange {
  uint64_t next = 0;
  uint64_t end = 0;
};
constinit thread_local IdRange t_ids;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// Height of a node whose tallest child has height `child`, or the nesting
// error when that would take the tree past the limit.
AstResult<uint32_t> height_above(uint32_t child) {
  if (child >= kNestingLimit) return unexpected(AstNodeError::nesting_too_deep());
  return child + 1;
}

// Builds the expression straight inside the result.
template <class K>
AstResult<Expression> combine(K&& kind, uint32_t tallest_child, uint64_t child_size) {
  uint32_t height = ZV_TRY(height_above(tallest_child));
  return AstResult<Expression>(std::in_place, std::in_place_type<std::remove_cvref_t<K>>, std::move(kind), height,
                               saturating_add(child_size, 1));
}

uint32_t tallest_statement(const std::vector<AstNode>& statements) {
  uint32_t tallest = 0;
  for (const AstNode& s : statements) tallest = std::max(tallest, s.height);
  return tallest;
}

}  // namespace

const NodeMeta::Notes NodeMeta::kNoNotes{};

namespace {
// Notes objects alive in the process. Each is counted before it can be
// reached and uncounted after it is gone, so a thread that can reach one
// never reads zero.
constinit std::atomic<uint64_t> g_live_notes{0};
}  // namespace

bool NodeMeta::any_notes() noexcept { return g_live_notes.load(std::memory_order_relaxed) != 0; }
NodeMeta::Notes* NodeMeta::copy_notes(const Notes& notes) {
  g_live_notes.fetch_add(1, std::memory_order_relaxed);
  try {
    return new Notes(notes);
  } catch (...) {
    g_live_notes.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
}
void NodeMeta::drop_notes(Notes* notes) noexcept {
  delete notes;
  g_live_notes.fetch_sub(1, std::memory_order_relaxed);
}
NodeMeta::Notes& NodeMeta::notes() {
  if (!notes_) {
    g_live_notes.fetch_add(1, std::memory_order_relaxed);
    try {
      notes_ = new Notes();
    } catch (...) {
      g_live_notes.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
  }
  return *notes_;
}

void Expression::destroy_kind() noexcept { kind.~ExpressionKind(); }
void AstNode::destroy_kind() noexcept { kind.~AstNodeKind(); }

uint64_t next_node_id() {
  IdRange& ids = t_ids;
  if (ids.next == ids.end) [[unlikely]] {
    ids.next = g_next_id_range.fetch_add(1, std::memory_order_relaxed) << kIdRangeBits;
    ids.end = ids.next + (uint64_t{1} << kIdRangeBits);
  }
  return ids.next++;
}

// ---- Expression storage -------------------------------------------------------
//
// Expressions are carved from 32 KiB chunks, one chunk at a time per thread,
// and freed blocks go to a short per-thread free list for reuse: a tree of
// tens of thousands of nodes costs a few dozen calls to the general
// allocator instead of one per node.
//
// A chunk counts its blocks that are neither unused nor given back; every
// block counts as taken from the moment its chunk is, and the thread that
// carves a chunk holds one more count until it moves on. A block leaving a
// free list (full list, thread exit) takes one off its chunk's count, from
// whichever thread frees it, and the count reaching zero frees the chunk.
// Blocks may thus be freed on any thread, and a chunk lives exactly as long
// as one of its blocks is in use or on a free list. Builds with
// AddressSanitizer use the general allocator for every block, so that it
// sees each one.

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChunked = false;
#else
constexpr bool kChunked = true;
#endif

constexpr size_t kChunkBytes = size_t{32} << 10;  // also the chunk's alignment
struct alignas(64) ChunkHeader {
  std::atomic<uint64_t> taken;
};
constexpr size_t kBlocksPerChunk = (kChunkBytes - sizeof(ChunkHeader)) / sizeof(Expression);
static_assert(alignof(Expression) <= alignof(ChunkHeader) && kBlocksPerChunk >= 64);

// At most this many freed blocks wait for reuse on one thread (a few
// hundred KiB).
constexpr size_t kKept = 4096;

ChunkHeader* chunk_of(void* block) {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kChunkBytes} - 1));
}

void drop_counts(ChunkHeader* chunk, uint64_t count) {
  if (chunk->taken.fetch_sub(count, std::memory_order_acq_rel) == count) {
    chunk->~ChunkHeader();
    ::operator delete(static_cast<void*>(chunk), kChunkBytes, std::align_val_t{kChunkBytes});
  }
}

ChunkHeader* new_chunk() {
  void* memory = ::operator new(kChunkBytes, std::align_val_t{kChunkBytes});
  // Every block, plus the carving thread's hold.
  return new (memory) ChunkHeader{kBlocksPerChunk + 1};
}

struct FreeBlock {
  FreeBlock* next;
};

struct ExpressionPool {
  FreeBlock* head = nullptr;
  size_t count = 0;
  ChunkHeader* chunk = nullptr;  // being carved
  size_t carved = 0;             // blocks handed out of `chunk`
  bool ended = false;            // the thread is ending

  void* take() {
    if (head != nullptr) {
      FreeBlock* block = head;
      head = block->next;
      --count;
      return block;
    }
    if (chunk == nullptr || carved == kBlocksPerChunk) {
      if (chunk != nullptr) drop_counts(chunk, 1);
      chunk = new_chunk();
      carved = 0;
    }
    void* block = reinterpret_cast<char*>(chunk) + sizeof(ChunkHeader) + carved * sizeof(Expression);
    ++carved;
    return block;
  }

  void give(void* p) {
    if (count < kKept && !ended) {
      head = new (p) FreeBlock{head};
      ++count;
      return;
    }
    drop_counts(chunk_of(p), 1);
  }

  ~ExpressionPool() {
    ended = true;
    while (head != nullptr) {
      FreeBlock* next = head->next;
      drop_counts(chunk_of(head), 1);
      head = next;
    }
    count = 0;
    if (chunk != nullptr) {
      // The blocks never carved, and the hold.
      ChunkHeader* last = chunk;
      chunk = nullptr;
      drop_counts(last, kBlocksPerChunk - carved + 1);
    }
  }
};

thread_local ExpressionPool t_pool;

// After the thread's pool is gone (other thread-exit code freeing or making
// expressions): a chunk of its own for each block, freed with it.
void* take_alone() {
  ChunkHeader* chunk = new_chunk();
  chunk->taken.store(1, std::memory_order_relaxed);
  return reinterpret_cast<char*>(chunk) + sizeof(ChunkHeader);
}

}  // namespace

void* Expression::operator new(size_t bytes) {
  if (!kChunked || bytes != sizeof(Expression)) return ::operator new(bytes);
  ExpressionPool& pool = t_pool;
  if (pool.ended) return take_alone();
  return pool.take();
}

void Expression::operator delete(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (!kChunked || bytes != sizeof(Expression)) {
    ::operator delete(p, bytes);
    return;
  }
  t_pool.give(p);
}

const char* spelling(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Add: return "+";
    case BinaryOperator::Subtract: return "-";
    case BinaryOperator::Multiply: return "*";
    case BinaryOperator::Divide: return "/";
    case BinaryOperator::Modulo: return "%";
    case BinaryOperator::BitwiseAnd: return "&";
    case BinaryOperator::BitwiseOr: return "|";
    case BinaryOperator::BitwiseXor: return "xor";
    case BinaryOperator::LogicalAnd: return "&&";
    case BinaryOperator::LogicalOr: return "||";
    case BinaryOperator::Equal: return "==";
    case BinaryOperator::NotEqual: return "!=";
    case BinaryOperator::Greater: return ">";
    case BinaryOperator::Less: return "<";
    case BinaryOperator::GreaterOrEqual: return ">=";
    case BinaryOperator::LessOrEqual: return "<=";
    case BinaryOperator::ShiftLeft: return "<<";
    case BinaryOperator::ShiftRight: return ">>";
    case BinaryOperator::In: return "in";
    case BinaryOperator::Join: return "@";
    case BinaryOperator::Power: return "^";
    case BinaryOperator::Colon: return ":";
  }
  return "?";
}

const char* spelling(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::LogicalNot: return "!";
    case UnaryOperator::BitwiseNot: return "~";
    case UnaryOperator::Negate: return "-";
    case UnaryOperator::StringCast: return "@";
  }
  return "?";
}

const char* keyword(ControlFlowType kind) {
  switch (kind) {
    case ControlFlowType::If: return "if";
    case ControlFlowType::ElseIf: return "else if";
    case ControlFlowType::Else: return "else";
    case ControlFlowType::With: return "with";
    case ControlFlowType::While: return "while";
    case ControlFlowType::For: return "for";
    case ControlFlowType::DoWhile: return "do";
    case ControlFlowType::ForEach: return "for";
    case ControlFlowType::NewBlock: return "new";
  }
  return "?";
}

std::string AstNodeError::to_string() const {
  switch (kind) {
    case Kind::InvalidOperand: return "Invalid operand type";
    case Kind::NestingTooDeep:
      return "Nesting limit of " + std::to_string(kNestingLimit) + " levels exceeded";
  }
  return "Unknown AST node error";
}

// ---- Equality ---------------------------------------------------------------

namespace {

bool elements_equal(const std::vector<Expression>& a, const std::vector<Expression>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Equality of two payloads of the same kind, one overload per kind: a kind
// without one does not compile.
bool same(const LitString& x, const LitString& y) { return x.value == y.value; }
bool same(const LitNumber& x, const LitNumber& y) { return x.value == y.value; }
bool same(const LitFloat& x, const LitFloat& y) { return x.text == y.text; }
bool same(const LitBool& x, const LitBool& y) { return x.value == y.value; }
bool same(const LitNull&, const LitNull&) { return true; }
bool same(const PhiArray& x, const PhiArray& y) { return *x.phi == *y.phi && elements_equal(x.elements, y.elements); }
bool same(const ArrayLiteral& x, const ArrayLiteral& y) { return elements_equal(x.elements, y.elements); }

// Same alternative and equal payloads (defined below, after every overload).
template <class... Kinds>
bool same_variant(const std::variant<Kinds...>& a, const std::variant<Kinds...>& b);


bool same(const Literal& x, const Literal& y) { return same_variant(x, y); }
bool same(const BinaryOperation& x, const BinaryOperation& y) {
  return x.op == y.op && *x.lhs == *y.lhs && *x.rhs == *y.rhs;
}
bool same(const UnaryOperation& x, const UnaryOperation& y) { return x.op == y.op && *x.operand == *y.operand; }
bool same(const FunctionCall& x, const FunctionCall& y) { return x.arguments == y.arguments; }
bool same(const ArrayExpr& x, const ArrayExpr& y) { return x.array == y.array; }
bool same(const NewObject& x, const NewObject& y) {
  return *x.type_name == *y.type_name && *x.argument == *y.argument && x.leading == y.leading;
}
bool same(const NewArray& x, const NewArray& y) { return *x.size == *y.size; }
// An access's own version is not compared.
bool same(const MemberAccess& x, const MemberAccess& y) { return *x.object == *y.object && *x.member == *y.member; }
bool same(const Identifier& x, const Identifier& y) { return x.name == y.name && x.ssa_version == y.ssa_version; }
bool same(const ArrayAccess& x, const ArrayAccess& y) { return *x.array == *y.array && *x.index == *y.index; }
bool same(const Phi& x, const Phi& y) { return x.index == y.index && x.regions == y.regions; }
bool same(const Range& x, const Range& y) { return *x.low == *y.low && *x.high == *y.high; }
bool same(const Ternary& x, const Ternary& y) {
  return *x.condition == *y.condition && *x.then_value == *y.then_value && *x.else_value == *y.else_value;
}
bool same(const Increment& x, const Increment& y) {
  return x.decrement == y.decrement && x.prefix == y.prefix && *x.target == *y.target;
}
bool same(const AssignValue& x, const AssignValue& y) {
  return x.op == y.op && *x.target == *y.target && *x.value == *y.value;
}
bool same(const Lambda& x, const Lambda& y) {
  // Function values are equal when they are the same object.
  return x.function.get() == y.function.get();
}
bool same(const MultiIndex& x, const MultiIndex& y) {
  return *x.array == *y.array && x.indexes == y.indexes;
}

template <class... Kinds>
bool same_variant(const std::variant<Kinds...>& a, const std::variant<Kinds...>& b) {
  return std::visit(
      [&b](const auto& x) {
        const auto* y = std::get_if<std::decay_t<decltype(x)>>(&b);
        return y != nullptr && same(x, *y);
      },
      a);
}

}  // namespace

bool operator==(const ArrayKind& a, const ArrayKind& b) { return same_variant(a, b); }

bool operator==(const Expression& a, const Expression& b) { return same_variant(a.kind, b.kind); }

// ---- Array helpers ----------------------------------------------------------

const std::vector<Expression>& array_elements(const ArrayKind& array) {
  if (const auto* phi = std::get_if<PhiArray>(&array)) return phi->elements;
  return std::get<ArrayLiteral>(array).elements;
}

std::vector<Expression>& array_elements(ArrayKind& array) {
  if (auto* phi = std::get_if<PhiArray>(&array)) return phi->elements;
  return std::get<ArrayLiteral>(array).elements;
}

uint32_t array_height(const ArrayKind& array) {
  uint32_t tallest = 0;
  for (const Expression& e : array_elements(array)) tallest = std::max(tallest, e.height);
  if (const auto* phi = std::get_if<PhiArray>(&array)) tallest = std::max(tallest, phi->phi->height);
  return tallest;
}

uint64_t array_size(const ArrayKind& array) {
  uint64_t size = 0;
  for (const Expression& e : array_elements(array)) size = saturating_add(size, e.size);
  if (const auto* phi = std::get_if<PhiArray>(&array)) size = saturating_add(size, phi->phi->size);
  return size;
}

// ---- Expression builders ----------------------------------------------------

namespace {
// A leaf's weight grows with its text, so budgets on copied weight also bound
// the bytes a copy drags along (one unit per 64 bytes).
uint64_t text_weight(const std::string& text) { return 1 + text.size() / 64; }
}  // namespace

Expression make_literal(Literal literal) {
  uint64_t weight = 1;
  if (const auto* s = std::get_if<LitString>(&literal)) weight = text_weight(s->value);
  if (const auto* f = std::get_if<LitFloat>(&literal)) weight = text_weight(f->text);
  return Expression{NodeMeta{}, ExpressionKind{std::move(literal)}, 1, weight};
}

Expression make_identifier(std::string name, std::optional<uint64_t> ssa_version) {
  const uint64_t weight = text_weight(name);
  return Expression{NodeMeta{}, ExpressionKind{Identifier{ssa_version, std::move(name)}}, 1, weight};
}

Expression make_phi(uint64_t index, std::vector<RegionId> regions) {
  return Expression{NodeMeta{}, ExpressionKind{Phi{std::move(regions), index}}, 1, 1};
}

AstResult<Expression> make_binary(Expression lhs, Expression rhs, BinaryOperator op) {
  uint32_t tallest = std::max(lhs.height, rhs.height);
  uint64_t size = saturating_add(lhs.size, rhs.size);
  return combine(BinaryOperation{std::move(lhs), std::move(rhs), op}, tallest, size);
}

AstResult<Expression> make_unary(Expression operand, UnaryOperator op) {
  // A string literal takes no arithmetic operator; readable mode's string
  // cast `@"text"` is the one operator written on one.
  if (const auto* literal = operand.as<Literal>();
      literal && std::holds_alternative<LitString>(*literal) && op != UnaryOperator::StringCast) {
    return unexpected(AstNodeError::invalid_operand());
  }
  uint32_t tallest = operand.height;
  uint64_t size = operand.size;
  return combine(UnaryOperation{std::move(operand), op}, tallest, size);
}

AstResult<Expression> make_call(Expression callee, std::vector<Expression> args) {
  std::vector<Expression> elements;
  elements.reserve(args.size() + 1);
  elements.push_back(std::move(callee));
  for (Expression& arg : args) elements.push_back(std::move(arg));
  return make_call_from_array(ArrayLiteral{std::move(elements)});
}

AstResult<Expression> make_call_from_array(ArrayKind arguments) {
  uint32_t tallest = array_height(arguments);
  uint64_t size = array_size(arguments);
  return combine(FunctionCall{std::move(arguments)}, tallest, size);
}

AstResult<Expression> make_array(ArrayKind array) {
  uint32_t tallest = array_height(array);
  uint64_t size = array_size(array);
  return combine(ArrayExpr{std::move(array)}, tallest, size);
}

AstResult<Expression> make_new_object(Expression type_name, Expression argument) {
  uint32_t tallest = std::max(type_name.height, argument.height);
  uint64_t size = saturating_add(type_name.size, argument.size);
  return combine(NewObject{std::move(type_name), std::move(argument), {}}, tallest, size);
}

AstResult<Expression> make_new_array(Expression size_expr) {
  uint32_t tallest = size_expr.height;
  uint64_t size = size_expr.size;
  return combine(NewArray{std::move(size_expr)}, tallest, size);
}

AstResult<Expression> make_member_access(Expression object, Expression member,
                                         std::optional<uint64_t> ssa_version) {
  uint32_t tallest = std::max(object.height, member.height);
  uint64_t size = saturating_add(object.size, member.size);
  return combine(MemberAccess{ssa_version, std::move(object), std::move(member)}, tallest, size);
}

AstResult<Expression> make_array_access(Expression array, Expression index,
                                        std::optional<uint64_t> ssa_version) {
  uint32_t tallest = std::max(array.height, index.height);
  uint64_t size = saturating_add(array.size, index.size);
  return combine(ArrayAccess{ssa_version, std::move(array), std::move(index)}, tallest, size);
}

AstResult<Expression> make_range(Expression low, Expression high) {
  uint32_t tallest = std::max(low.height, high.height);
  uint64_t size = saturating_add(low.size, high.size);
  return combine(Range{std::move(low), std::move(high)}, tallest, size);
}

AstResult<Expression> make_ternary(Expression condition, Expression then_value, Expression else_value) {
  uint32_t tallest = std::max({condition.height, then_value.height, else_value.height});
  uint64_t size = saturating_add(saturating_add(condition.size, then_value.size), else_value.size);
  return combine(Ternary{std::move(condition), std::move(then_value), std::move(else_value)}, tallest, size);
}
AstResult<Expression> make_increment(Expression target, bool decrement, bool prefix) {
  uint32_t tallest = target.height;
  uint64_t size = target.size;
  return combine(Increment{std::move(target), decrement, prefix}, tallest, size);
}
AstResult<Expression> make_assign_value(Expression target, Expression value, std::optional<BinaryOperator> op) {
  uint32_t tallest = std::max(target.height, value.height);
  uint64_t size = saturating_add(target.size, value.size);
  return combine(AssignValue{std::move(target), std::move(value), op}, tallest, size);
}
AstResult<Expression> make_new_object_with(Expression type_name, std::vector<Expression> leading, Expression argument) {
  uint32_t tallest = std::max(type_name.height, argument.height);
  uint64_t size = saturating_add(type_name.size, argument.size);
  for (const Expression& a : leading) {
    tallest = std::max(tallest, a.height);
    size = saturating_add(size, a.size);
  }
  return combine(NewObject{std::move(type_name), std::move(argument), std::move(leading)}, tallest, size);
}
AstResult<Expression> make_multi_index(Expression array, std::vector<Expression> indexes) {
  uint32_t tallest = array.height;
  uint64_t size = array.size;
  for (const Expression& index : indexes) {
    tallest = std::max(tallest, index.height);
    size = saturating_add(size, index.size);
  }
  return combine(MultiIndex{std::move(array), std::move(indexes)}, tallest, size);
}
AstResult<Expression> make_lambda(AstNode function) {
  uint32_t tallest = function.height;
  return combine(Lambda{std::move(function)}, tallest, 1);
}
// ---- Statement and node builders --------------------------------------------

namespace {

// Builds the node straight inside the result: a node is moved once, from
// `kind` into its place.
template <class K>
AstResult<AstNode> node_above(K&& kind, uint32_t tallest_child) {
  uint32_t height = ZV_TRY(height_above(tallest_child));
  return AstResult<AstNode>(std::in_place, NodeMeta{}, std::move(kind), height);
}

}  // namespace

AstResult<AstNode> make_assignment(Expression lhs, Expression rhs) {
  uint32_t tallest = std::max(lhs.height, rhs.height);
  return node_above(Statement{NodeMeta{}, Assignment{std::move(lhs), std::move(rhs)}}, tallest);
}

AstResult<AstNode> make_return(Expression value) {
  uint32_t tallest = value.height;
  return node_above(Statement{NodeMeta{}, Return{std::move(value)}}, tallest);
}

AstNode make_goto(RegionId target) {
  return AstNode{NodeMeta{}, Statement{NodeMeta{}, Goto{target}}, 1};
}

AstNode make_break() { return AstNode{NodeMeta{}, Statement{NodeMeta{}, Break{}}, 1}; }
AstNode make_continue() { return AstNode{NodeMeta{}, Statement{NodeMeta{}, Continue{}}, 1}; }
AstResult<AstNode> make_expression_statement(Expression value) {
  uint32_t tallest = value.height;
  return node_above(Statement{NodeMeta{}, ExpressionStatement{std::move(value), false}}, tallest);
}
AstResult<AstNode> make_switch(Expression value, std::vector<SwitchCase> cases) {
  uint32_t tallest = value.height;
  for (const SwitchCase& c : cases) {
    tallest = std::max(tallest, tallest_statement(c.body.statements));
    for (const auto& label : c.labels) {
      if (label) tallest = std::max(tallest, label->height);
    }
  }
  return node_above(Switch{std::move(value), std::move(cases)}, tallest);
}
AstResult<AstNode> make_for_loop(std::optional<Expression> init, Expression condition, Expression post,
                                 std::vector<AstNode> body) {
  uint32_t tallest = std::max({tallest_statement(body), condition.height, post.height});
  if (init) tallest = std::max(tallest, init->height);
  return node_above(ForLoop{std::move(init), std::move(condition), std::move(post), Block{NodeMeta{}, std::move(body)}, false},
                    tallest);
}
// The statement wrapper adds no level of its own: the expression already
// fits, so this cannot fail.
AstNode make_expression_node(Expression expression) {
  uint32_t height = expression.height;
  return AstNode{NodeMeta{}, std::move(expression), height};
}

AstResult<AstNode> make_block_node(std::vector<AstNode> statements) {
  uint32_t tallest = tallest_statement(statements);
  return node_above(Block{NodeMeta{}, std::move(statements)}, tallest);
}

AstResult<AstNode> make_control_flow(ControlFlowType kind, std::optional<Expression> condition,
                                     std::vector<AstNode> body) {
  uint32_t tallest = tallest_statement(body);
  if (condition) tallest = std::max(tallest, condition->height);
  return node_above(ControlFlow{std::move(condition), Block{NodeMeta{}, std::move(body)}, kind}, tallest);
}

AstResult<AstNode> make_function_decl(ArrayKind params, std::vector<AstNode> body,
                                      std::optional<std::string> name) {
  uint32_t tallest = std::max(tallest_statement(body), array_height(params));
  return node_above(FunctionDecl{std::move(params), Block{NodeMeta{}, std::move(body)}, std::move(name)},
                    tallest);
}

}  // namespace zorvan
