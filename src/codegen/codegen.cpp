// Instruction selection by where each operand lies. The traversal keeps its own stack: sequences
// and left-associative operators nest without bound.
#include "codegen/codegen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "codegen/frame_stack.h"
#include "tree/subtree_prefetch.h"

namespace i16c {

namespace {

using Opcode = PeepWindow::Opcode;

// clang-format off
enum class Handler : unsigned char {
  None, Unknown, Later, Sequence, DataDecl, ExprStmt, NullStmt, Read, Print, Const, Id,
  Mul, DivMod, Add, Sub, Compare, Assign,  // the operators, last
};
// clang-format on
// Later is no node's: a second child still to walk whose handler is looked up when the walk
// reaches it. A sequence and the operators walk two children, the first of them the left one; the
// statements walk one.
static_assert(Handler::Mul > Handler::Print, "the operators are the handlers from Mul on");

// The handler of each kind, from the kind table; a code that is no kind has none. Indexed by
// the whole 16-bit code, so that finding a handler takes no bounds test: the kinds lie in a
// line or two of it.
constexpr auto kHandlers = [] {
  std::array<Handler, std::size_t{1} << 16> t{};
  t.fill(Handler::Unknown);
#define I16C_KIND_HANDLER(kind, code, name, dump, handler, unit) \
  t[static_cast<std::uint16_t>(code)] = Handler::handler;
  I16C_NODE_KINDS(I16C_KIND_HANDLER)
#undef I16C_KIND_HANDLER
  return t;
}();

static_assert(std::is_same_v<decltype(AstNode::kind), std::int16_t>, "a kind is 16 bits");

Handler handlerOf(std::int16_t kind) {
  return kHandlers[static_cast<std::uint16_t>(kind)];
}

// No operator is a unit.
static_assert([] {
#define I16C_KIND_OPERATOR_UNIT(kind, code, name, dump, handler, unit) \
  if (Handler::handler >= Handler::Mul && unit) return false;
  I16C_NODE_KINDS(I16C_KIND_OPERATOR_UNIT)
#undef I16C_KIND_OPERATOR_UNIT
  return true;
}());

// A child the walk steps to. Every node with a frame has its children present (the walk reads
// each node it steps to), so it reads them without the tests for absent ones.
const AstNode* childOf(const AstNode* n, int i) {
  if (i >= n->children()) __builtin_unreachable();
  const AstNode* c = n->child(i);
  if (!c) __builtin_unreachable();
  return c;
}

// The same for a node the parser gives no record, as it gives none to an operator, a sequence
// or a statement: its slots are read from their places for that, and the test that says so is
// predicted, so the walk's loads from one node to the next do not wait for the node's form.
[[gnu::noinline]] const AstNode* childWithRecord(const AstNode* n, int i) {
  return childOf(n, i);
}
const AstNode* bareChildOf(const AstNode* n, int i) {
  if (n->form & AstNode::kAttr) [[unlikely]]
    return childWithRecord(n, i);
  if (i >= n->children()) __builtin_unreachable();
  const AstNode* c = n->bareChild(i);
  if (!c) __builtin_unreachable();
  return c;
}

// The leaves, two adjacent handlers: one compare.
constexpr bool isLeaf(Handler h) {
  static_assert(static_cast<int>(Handler::Id) == static_cast<int>(Handler::Const) + 1);
  return static_cast<unsigned>(static_cast<int>(h) - static_cast<int>(Handler::Const)) <= 1;
}

// The same from a node's kind: the leaves' kinds are adjacent too.
static_assert(astId == astDecimConst + 1);
static_assert([] {
#define I16C_KIND_LEAF(kind, code, name, dump, handler, unit)                             \
  if (isLeaf(Handler::handler) != (kind == astDecimConst || kind == astId)) return false; \
  if (isLeaf(Handler::handler) && (Handler::handler == Handler::Id) != (kind == astId))   \
    return false;
  I16C_NODE_KINDS(I16C_KIND_LEAF)
#undef I16C_KIND_LEAF
  return true;
}());
constexpr bool isLeafKind(std::int16_t kind) {
  return static_cast<unsigned>(kind - astDecimConst) <= 1;
}
// A leaf's handler from its kind.
constexpr Handler leafHandler(std::int16_t kind) {
  return kind == astId ? Handler::Id : Handler::Const;
}

// Location masks for the rows below.
constexpr unsigned C = 1u << LOC_CONST, M = 1u << LOC_MEM, G = 1u << LOC_REG, S = 1u << LOC_STACK;
constexpr unsigned ANY = C | M | G | S;

// The fixed texts of the instructions, made once: they reach the window by reference, so that
// emitting an instruction builds no text.
constexpr Opcode kMov("mov"), kPush("push"), kPop("pop"), kAdd("add"), kSub("sub"), kImul("imul"),
    kIdiv("idiv"), kCwd("cwd"), kCmp("cmp"), kCall("call"), kNop("nop"), kAdynaton("ADYNATON");
constexpr Text kAx("ax"), kDx("dx"), kDi("di"), kAl("al"), kAh("ah"), kSp("sp"), kZero("0"),
    kFour("4"), kTen("10"), kReadInt("_ReadInt"), kPrintInt("_PrintInt"), kNone;

// The opcodes of the rows below; a row names one by its text.
constexpr const Opcode* kRowOpcodes[] = {&kMov, &kPop, &kAdd, &kSub, &kImul, &kIdiv, &kCwd, &kCmp};

constexpr const Opcode* rowOpcode(std::string_view s) {
  for (const Opcode* op : kRowOpcodes)
    if (op->view() == s) return op;
  throw "an opcode of the rows that is not among the fixed ones";
}

// An operand of a row's instruction: "L", "R" and "reg" stand for the left operand, the right
// operand and the register chosen by the left-register rule; the rows' other operands are ax
// and di, or none.
struct Arg {
  enum Kind : unsigned char { Left, Right, Reg, Ax, Di, None };
  constexpr Arg(const char* s = "") : kind(kindOf(s)) {}
  static constexpr Kind kindOf(std::string_view s) {
    if (s == "L") return Left;
    if (s == "R") return Right;
    if (s == "reg") return Reg;
    if (s == "ax") return Ax;
    if (s == "di") return Di;
    if (s.empty()) return None;
    throw "an operand of the rows that is not among the fixed ones";
  }
  Kind kind;
};

// One instruction of a row; none where op is null.
struct Instr {
  constexpr Instr() = default;
  constexpr Instr(const char* op_, Arg a_ = {}, Arg b_ = {}, Arg c_ = {})
      : op(rowOpcode(op_)), a(a_), b(b_), c(c_) {}
  const Opcode* op = nullptr;
  Arg a, b, c;
};

enum class Result { Default, Reg, Right, Fold };

struct Row {
  unsigned left, right;
  bool leftRegister;  // choose reg first
  bool freeAx;        // a divisor in ax moves to di first
  Result result;
  Instr code[4];
};

// clang-format off
constexpr Row kMulRows[] = {
    {M, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"imul", "R"}}},
    {M, C, false, false, Result::Default, {{"imul", "ax", "L", "R"}}},
    {M, G, false, false, Result::Right, {{"imul", "R", "L"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, M | G, false, false, Result::Default, {{"imul", "ax", "R", "L"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"imul", "reg", "R"}}},
};
// clang-format on

// clang-format off
constexpr Row kDivModRows[] = {
    {M, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"cwd"}, {"idiv", "R"}}},
    {M, C, false, false, Result::Default, {{"mov", "ax", "L"}, {"mov", "di", "R"}, {"cwd"}, {"idiv", "di"}}},
    {M, G, false, true, Result::Default, {{"mov", "ax", "L"}, {"cwd"}, {"idiv", "R"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"cwd"}, {"idiv", "R"}}},
    {C, G, false, true, Result::Default, {{"mov", "ax", "L"}, {"cwd"}, {"idiv", "R"}}},
    {S, M, false, false, Result::Default, {{"pop", "ax"}, {"cwd"}, {"idiv", "R"}}},
    {S, C, false, false, Result::Default, {{"pop", "ax"}, {"mov", "di", "R"}, {"cwd"}, {"idiv", "di"}}},
    {S, G, false, true, Result::Default, {{"pop", "ax"}, {"cwd"}, {"idiv", "R"}}},
};
// clang-format on

// clang-format off
constexpr Row kAddRows[] = {
    {M, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"add", "ax", "R"}}},
    {M, G, false, false, Result::Right, {{"add", "R", "L"}}},
    {C, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"add", "ax", "R"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, G, false, false, Result::Right, {{"add", "R", "L"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"add", "reg", "R"}}},
};
// clang-format on

// Subtraction does not commute: a right operand in a register is never the destination.
// clang-format off
constexpr Row kSubRows[] = {
    {M, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"sub", "ax", "R"}}},
    {M, G, true, false, Result::Reg, {{"mov", "reg", "L"}, {"sub", "reg", "R"}}},
    {C, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"sub", "ax", "R"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, G, true, false, Result::Reg, {{"mov", "reg", "L"}, {"sub", "reg", "R"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"sub", "reg", "R"}}},
};
// clang-format on

// Comparisons are never folded; the set instruction follows the rows.
// clang-format off
constexpr Row kCompareRows[] = {
    {M, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"cmp", "ax", "R"}}},
    {M, C | G, false, false, Result::Default, {{"cmp", "L", "R"}}},
    {C, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"cmp", "ax", "R"}}},
    {C, G, true, false, Result::Default, {{"mov", "reg", "L"}, {"cmp", "reg", "R"}}},
    {S, ANY, true, false, Result::Default, {{"pop", "reg"}, {"cmp", "reg", "R"}}},
};
// clang-format on

// The most instructions a row has.
constexpr std::size_t kLongestRow = [] {
  std::size_t most = 0;
  const auto longest = [&](const auto& rows) {
    for (const Row& row : rows) {
      std::size_t n = 0;
      while (n < std::size(row.code) && row.code[n].op) ++n;
      most = std::max(most, n);
    }
  };
  longest(kMulRows);
  longest(kDivModRows);
  longest(kAddRows);
  longest(kSubRows);
  longest(kCompareRows);
  return most;
}();

constexpr Opcode kSetg("setg"), kSetge("setge"), kSetl("setl"), kSetle("setle"), kSete("sete"),
    kSetne("setne");

// The start of each line of a fixed opcode, with its first operand where that is fixed too.
template <const Opcode& op, const Text& first>
constexpr LineHead kHeadOf = makeHead(op.view(), first.heldView());

// The operands of the rows that are fixed texts.
constexpr const Text& fixedText(Arg::Kind k) {
  return k == Arg::Ax ? kAx : k == Arg::Di ? kDi : kNone;
}

class Generator;
struct Operand;

// What an operator leaves: the result's text (a register, the right operand's or a folded
// constant's), where it lies and a constant's value.
struct Value {
  const Text* name = &kNone;
  std::int16_t loc = LOC_NONE;
  std::int16_t value = 0;
};

// An operation's result where the instructions leave it: a division's remainder in dx, every
// other in ax.
Value inRegister(int kind) {
  return {kind == astMod ? &kDx : &kAx, LOC_REG};
}

// The opcodes of a row's instructions and the heads of their lines, taken when the row is
// emitted: rows of several operators that differ in their opcodes only share one code.
struct RowTexts {
  const Opcode* op[std::size(Row{}.code)] = {};
  const LineHead* head[std::size(Row{}.code)] = {};
};

template <const auto& Rows, std::size_t I, std::size_t K>
constexpr const LineHead* rowHead() {
  if constexpr (Rows[I].code[K].op != nullptr)
    return &kHeadOf<*Rows[I].code[K].op, fixedText(Rows[I].code[K].a.kind)>;
  else
    return nullptr;
}

template <const auto& Rows, std::size_t I, std::size_t... K>
constexpr RowTexts rowTexts(std::index_sequence<K...>) {
  return {{Rows[I].code[K].op...}, {rowHead<Rows, I, K>()...}};
}

template <const auto& Rows, std::size_t I>
constexpr RowTexts kRowTexts = rowTexts<Rows, I>(std::make_index_sequence<std::size(Row{}.code)>());

// Whether two rows make the same instructions but for their opcodes: the same operands, and
// opcodes of the same class whose lines start alike.
constexpr bool sameShape(const Row& a, const Row& b) {
  if (a.leftRegister != b.leftRegister || a.freeAx != b.freeAx || a.result != b.result)
    return false;
  for (std::size_t k = 0; k < std::size(a.code); ++k) {
    const Instr &x = a.code[k], &y = b.code[k];
    if (!x.op || !y.op) {
      if (x.op || y.op) return false;
      break;
    }
    if (x.op->cls != y.op->cls || x.a.kind != y.a.kind || x.b.kind != y.b.kind ||
        x.c.kind != y.c.kind)
      return false;
    const LineHead hx = makeHead(x.op->view(), fixedText(x.a.kind).heldView()),
                   hy = makeHead(y.op->view(), fixedText(y.a.kind).heldView());
    if (hx.size != hy.size || hx.first != hy.first) return false;
  }
  return true;
}

// A row's code made into a function of its own when the program is compiled: each of its
// instructions goes straight to the window's walk for its opcode's class, and what the row
// leaves is known there. Returns the operator's result, of the operator of the node kind given.
using RowCode = Value (*)(Generator&, int kind, const Operand& left, Operand& right,
                          const RowTexts& texts);
template <const auto& Rows, std::size_t I>
Value rowCode(Generator& g, int kind, const Operand& l, Operand& r, const RowTexts& texts);

struct RowEntry {
  RowCode code = nullptr;
  const RowTexts* texts = nullptr;
};

// Each table above by the two locations: the code of the first row that takes both, null
// where none does, and that row's texts. Locations are below 8.
struct RowIndex {
  RowEntry entry[8][8] = {};
  const RowEntry& of(int left, int right) const { return entry[left & 7][right & 7]; }
};

template <const auto& Rows, std::size_t... I>
constexpr std::array<RowEntry, sizeof...(I)> rowEntries(std::index_sequence<I...>) {
  return {RowEntry{&rowCode<Rows, I>, &kRowTexts<Rows, I>}...};
}

template <const auto& Rows>
constexpr auto kRowEntries = rowEntries<Rows>(std::make_index_sequence<std::size(Rows)>());

// The code of a row: that of the first row of the same shape in any table, so that the call
// to it depends on the operands' locations more than on the operator.
constexpr RowCode sharedCode(const Row& row) {
  // A flag of its own marks a find: a function's address compared with null is no constant
  // expression in sanitized builds.
  RowCode found = nullptr;
  bool have = false;
  const auto look = [&](const auto& rows, const auto& entries) {
    for (std::size_t i = 0; i < std::size(rows); ++i)
      if (!have && sameShape(rows[i], row)) {
        found = entries[i].code;
        have = true;
      }
  };
  look(kAddRows, kRowEntries<kAddRows>);
  look(kSubRows, kRowEntries<kSubRows>);
  look(kMulRows, kRowEntries<kMulRows>);
  look(kDivModRows, kRowEntries<kDivModRows>);
  look(kCompareRows, kRowEntries<kCompareRows>);
  return found;
}

template <const auto& Rows>
constexpr RowIndex indexRows() {
  RowIndex index;
  for (int l = 0; l < 8; ++l)
    for (int r = 0; r < 8; ++r)
      for (std::size_t i = 0; i < std::size(Rows); ++i)
        if ((Rows[i].left >> l & 1) && (Rows[i].right >> r & 1)) {
          index.entry[l][r] = {sharedCode(Rows[i]), kRowEntries<Rows>[i].texts};
          break;
        }
  return index;
}

constexpr RowIndex kMulIndex = indexRows<kMulRows>(), kDivModIndex = indexRows<kDivModRows>(),
                   kAddIndex = indexRows<kAddRows>(), kSubIndex = indexRows<kSubRows>(),
                   kCompareIndex = indexRows<kCompareRows>();

// The set instructions are all of one class for the window.
static_assert([] {
  for (const Opcode* op : {&kSetg, &kSetge, &kSetl, &kSetle, &kSete, &kSetne})
    if (op->cls != PeepWindow::OpClass::Other || !op->held) return false;
  return true;
}());

// The set instruction of each comparison, by its kind: one load, not a jump.
constexpr const Opcode* kSets[] = {&kSetg, &kSetge, &kSetl, &kSetle, &kSete, &kSetne};
static_assert(astGrEq == astGreater + 1 && astLess == astGreater + 2 && astLeEq == astGreater + 3 &&
              astEq == astGreater + 4 && astNotEq == astGreater + 5);
// Only those kinds are comparisons.
static_assert([] {
#define I16C_KIND_COMPARE(kind, code, name, dump, handler, unit)                  \
  if (Handler::handler == Handler::Compare &&                                     \
      (static_cast<int>(code) < astGreater || static_cast<int>(code) > astNotEq)) \
    return false;
  I16C_NODE_KINDS(I16C_KIND_COMPARE)
#undef I16C_KIND_COMPARE
  return true;
}());

const Opcode& setInstruction(int kind) {
  return *kSets[kind - astGreater];
}

// What the instructions name an operand by, where it lies, and a constant's value: only
// constants are folded, so the value of an operand that lies elsewhere is never read.
struct Operand {
  Text name;
  std::int16_t loc = LOC_NONE;
  std::int16_t value = 0;
};

// The decimal text of a word, as std::to_string writes it.
Text decimal(std::int16_t v) {
  char digits[8 + Text::kReadable] = {};
  char* p = digits + 8;
  unsigned u = v < 0 ? static_cast<unsigned>(-v) : static_cast<unsigned>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  return Text::at(p, static_cast<std::size_t>(digits + 8 - p));
}

// The operand text of each name met so far, by its record: names are few and used again and
// again, and making a text costs its length and shifting the "_" in. A slot keeps the last
// record that fell on it. Records stay as they are for the whole run, so a text made once stays
// right, and a long name is referred to, not copied.
class NameTexts {
 public:
  const Text& of(const SymRec* v) {
    Slot& s = slots_[reinterpret_cast<std::uintptr_t>(v) / sizeof(SymRec) % kSlots];
    if (s.record != v) [[unlikely]] {
      s.record = v;
      s.text = Text::at(v->name, nameLength(v->name), true);
    }
    return s.text;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    const SymRec* record = nullptr;
    Text text;
  };
  std::unique_ptr<Slot[]> slots_{new Slot[kSlots]};
};

// The walk goes on from a statement to the one above it in memory: a region's kilobyte above
// is asked for as well.
using GenPrefetch = SubtreePrefetchOf<1024>;

struct Frame {
  const AstNode* node;
  Handler handler;
  bool isLeft;
  bool wholeStatement;  // the expression of an expression statement
  // What is still to come of the second child: nothing (None), a leaf to form on the way up
  // or a subtree to walk (its handler, or Later where it was not looked up).
  Handler second;
};

class Generator {
 public:
  Generator(PeepWindow& w, Sink& data, Sink& out, bool tagUnits)
      : win_(w), data_(data), out_(out), tagUnits_(tagUnits) {}

  // Down through the first children to a node done at once; up through the frames whose
  // children are done, completing each, to the next one with a second child still to walk. An
  // operator's leaves are formed as soon as it is met, or on the way up for a second child
  // after a subtree: they take no step of the walk.
  // Flattened: every call the walk makes is inlined into it, the window's walks and the
  // generator's own emits among them, which otherwise each cost a call and their arguments'
  // copies per instruction.
  [[gnu::flatten]] void run(const AstNode* root) {
    const AstNode* n = root;
    Handler h = handlerOf(n->kind);
    bool isLeft = false, whole = false;
    for (;;) {
      while ((n = visit(n, h, isLeft, whole))) {
      }
      for (;;) {
        if (frames_.empty()) return;
        Frame& f = frames_.back();
        if (f.second != Handler::None) {
          const Handler second = f.second;
          f.second = Handler::None;
          n = bareChildOf(f.node, 1);
          if (!isLeaf(second)) {
            h = second == Handler::Later ? handlerOf(n->kind) : second;
            isLeft = whole = false;
            break;
          }
          operand(n, second);
        }
        finish(f);
        frames_.pop();
      }
    }
  }
  CodeGenerator::State state() const { return {axBusy_, depth_}; }

 private:
  // Nodes that take one step are done here at once; the others get a frame. Returns the node
  // to walk next, with whether it is a left operand and a whole statement's expression, or null
  // when the walk goes up.
  // h is n's handler; the next node's is left in it.
  const AstNode* visit(const AstNode* n, Handler& h, bool& isLeft, bool& whole) {
    // The operands, most of the nodes, first.
    if (operand(n, h)) return nullptr;
    return enter(n, h, isLeft, whole);
  }

  // A leaf becomes an operand on the stack; returns whether n is one.
  bool operand(const AstNode* n, Handler h) {
    if (h == Handler::Id) {
      // "_" and a declared name, whose significant part is at most 32 characters.
      const SymRec* v = n->attr();
      Operand& r = push();
      r.loc = LOC_MEM;
      r.name = names_.of(v);
      return true;
    }
    if (h == Handler::Const) {
      Operand& r = push();
      r.loc = LOC_CONST;
      if (LiteralDigits d; n->literal(d)) {
        // The leaf's digits: as written when their value fits a word, as a constant's record has.
        r.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(d.value));
        if (d.value <= 0xFFFF) {
          // The leaf keeps the digits' text too: loaded, not made again.
          r.name = Text::word(n->digitsWord(), d.count);
        } else {
          r.name = decimal(r.value);
        }
        return true;
      }
      const SymRec* c = n->attr();
      r.value = c->value;
      if (c->asWritten) {
        // Whole digits: at most 32 of them.
        r.name = Text::at(c->name, nameLength(c->name));
      } else {
        r.name = decimal(c->value);
      }
      return true;
    }
    return false;
  }

  // The next node's handler is left in hn; an operator's children's are looked up already.
  const AstNode* enter(const AstNode* n, Handler& hn, bool& isLeft, bool& whole) {
    const Handler h = hn;
    const AstNode* next;
    Handler second = Handler::None;
    // The operators first, the most of the nodes with children.
    if (h >= Handler::Mul) {
      next = bareChildOf(n, 0);
      const Frame frame{n, h, isLeft, whole, Handler::None};
      // An operator's leaves, most of its operands, are formed at once; one of two leaves
      // needs no frame.
      const AstNode* r = bareChildOf(n, 1);
      // Told from the kinds themselves: the handlers' table would be one more load before
      // the branches that depend on the shape of the tree.
      const std::int16_t kl = next->kind, kr = r->kind;
      // Two leaves make a subtree of three nodes: told from the operator's own size, in
      // the cache already, the branch does not wait for the children, and the test of their
      // kinds that makes sure of it is predicted.
      if (n->size == 3) {
        if (isLeafKind(kl) & isLeafKind(kr)) [[likely]] {
          operand(next, leafHandler(kl));
          operand(r, leafHandler(kr));
          operate(frame);
          return nullptr;
        }
      }
      if (isLeafKind(kl)) {
        operand(next, leafHandler(kl));
        if (isLeafKind(kr)) {
          operand(r, leafHandler(kr));
          operate(frame);
          return nullptr;
        }
        next = r;
        hn = handlerOf(kr);
      } else {
        hn = handlerOf(kl);
        const Handler hr = handlerOf(kr);
        // A node of no handler is walked as any other, to no effect.
        second = hr == Handler::None ? Handler::Later : hr;
      }
      // Its bytes were asked for below its statement, unless it is larger than that covers.
      if (n->size > GenPrefetch::kMaxNodes) [[unlikely]]
        prefetch_.below(n);
    } else {
      // No operator is a unit.
      if (tagUnits_) [[unlikely]]
        if (isUnitKind(n->kind)) win_.tag(units_++);
      switch (h) {
        case Handler::None: return nullptr;
        case Handler::DataDecl:
          data_.put('_');
          data_.put(n->attr()->name);
          data_.put(" sword ? \n");
          return nullptr;
        case Handler::NullStmt:
          win_.reserve<1>();
          emit<kNop>();
          return nullptr;
        case Handler::Unknown: [[unlikely]] out_.put(unknownKindLine(n->kind)); return nullptr;
        case Handler::Sequence: second = Handler::Later; break;
        default: break;
      }
      // The tree is far larger than the caches: asked for before the child is read.
      prefetch_.below(n);
      next = bareChildOf(n, 0);
      hn = handlerOf(next->kind);
    }
    Frame& f = frames_.push();
    f = {n, h, isLeft, whole, second};
    // The first child of a sequence or an operator is a left one; a statement's expression
    // is a whole one. A second child walked straight away is neither.
    isLeft = second != Handler::None;
    whole = h == Handler::ExprStmt;
    return next;
  }

  // The generator's instructions: each opcode a fixed text, whose class picks the window's
  // walk when the program is compiled. The room for them is reserved before each node's
  // instructions.
  // `next`, where given, is the class of the instruction emitted right after this one.
  template <const Opcode& op, int next = PeepWindow::kAnyNext>
  void emit(const Text& a = kNone, const Text& b = kNone, const Text& c = kNone) {
    static_assert(op.held, "the generator's opcodes are held in place");
    win_.emitReserved<op.cls, next, kHeadOf<op, kNone>>(op.field, a, b, c);
  }
  // The same for an instruction whose first operand is the fixed text `first`.
  template <const Opcode& op, const Text& first, int next = PeepWindow::kAnyNext>
  void emitOn(const Text& b = kNone) {
    static_assert(op.held, "the generator's opcodes are held in place");
    win_.emitReserved<op.cls, next, kHeadOf<op, first>>(op.field, first, b, kNone);
  }
  static constexpr int before(const Opcode& next) { return static_cast<int>(next.cls); }

  // The operand stack: slots are reused as they are, never cleared. It holds the left operands
  // waiting for their right ones, which the parser's stack bounds.
  Operand& push() {
    if (depth_ == SEM_STACK_SIZE) [[unlikely]]
      semStackOverflow();
    return operands_[depth_++];
  }
  Operand& top(std::size_t below = 0) { return operands_[depth_ - 1 - below]; }
  // The operands that a node takes from the stack.
  void need(std::size_t count) const {
    if (depth_ < count) [[unlikely]]
      semStackUnderflow();
  }

  // A node's instructions once its children's are done.
  void finish(const Frame& f) {
    if (f.handler >= Handler::Mul) return operate(f);
    switch (f.handler) {
      case Handler::Sequence: break;
      case Handler::ExprStmt:
        need(1);
        --depth_;
        break;
      case Handler::Read:
        need(1);
        win_.reserve<2>();
        emitOn<kCall, kReadInt>();
        emit<kMov>(top().name, kAx);
        --depth_;
        break;
      case Handler::Print:
        need(1);
        win_.reserve<5>();
        if (const Operand& r = top(); r.loc == LOC_REG) {
          emit<kPush, before(kPush)>(r.name);
        } else {
          emitOn<kMov, kAx, before(kPush)>(r.name);
          emitOn<kPush, kAx, before(kPush)>();
        }
        emitOn<kPush, kTen, before(kCall)>();
        emitOn<kCall, kPrintInt>();
        emitOn<kAdd, kSp>(kFour);
        --depth_;
        break;
      default: break;
    }
  }

  // reg := left register; never the register that holds R.
  const Text& leftRegister(const Operand& right) {
    const Text* reg = &kAx;
    if (axBusy_) {
      reg = &kDx;
      axBusy_ = false;
    }
    if (right.loc == LOC_REG && *reg == right.name) reg = reg == &kAx ? &kDx : &kAx;
    return *reg;
  }

  template <const auto& Rows, std::size_t I>
  friend Value rowCode(Generator& g, int kind, const Operand& l, Operand& r, const RowTexts& texts);

  // Row I's code, the instructions up to the first absent one, and its result.
  template <const auto& Rows, std::size_t I>
  [[gnu::always_inline]] Value emitRow(int kind, const Operand& l, Operand& r,
                                       const RowTexts& texts) {
    constexpr const Row& row = Rows[I];
    Value res = inRegister(kind);
    if constexpr (row.result == Result::Fold) {
      std::int16_t value;
      if (fold(kind, l.value, r.value, value)) {
        folded_ = decimal(value);
        return {&folded_, LOC_CONST, value};
      }
      emitOn<kMov, kAx>(l.name);
      emitOn<kMov, kDi, before(kCwd)>(r.name);
      emit<kCwd>();
      emitOn<kIdiv, kDi>();
      return res;
    }
    const Text* reg = &kNone;
    if constexpr (row.leftRegister) reg = &leftRegister(r);
    if constexpr (row.freeAx) {
      if (r.loc == LOC_REG && r.name == kAx) {
        emitOn<kMov, kDi>(kAx);
        r.name = kDi;
      }
    }
    // What each kind of operand stands for.
    const Text* const text[] = {&l.name, &r.name, reg, &kAx, &kDi, &kNone};
    emitRowInstructions<Rows, I>(texts, text, std::make_index_sequence<std::size(row.code)>());
    if constexpr (row.result == Result::Reg) res.name = reg;
    if constexpr (row.result == Result::Right) res.name = &r.name;
    return res;
  }

  template <const auto& Rows, std::size_t I, std::size_t... K>
  [[gnu::always_inline]] void emitRowInstructions(const RowTexts& texts,
                                                  const Text* const (&text)[6],
                                                  std::index_sequence<K...>) {
    (emitRowInstruction<Rows, I, K>(texts, text), ...);
  }

  template <const auto& Rows, std::size_t I, std::size_t K>
  [[gnu::always_inline]] void emitRowInstruction(const RowTexts& texts,
                                                 const Text* const (&text)[6]) {
    constexpr bool present = [] {
      for (std::size_t k = 0; k <= K; ++k)
        if (!Rows[I].code[k].op) return false;
      return true;
    }();
    if constexpr (present) {
      constexpr const Instr& i = Rows[I].code[K];
      static_assert(i.op->held, "the rows' opcodes are held in place");
      // The row's next instruction follows at once.
      constexpr int next = K + 1 < std::size(Rows[I].code) && Rows[I].code[K + 1].op
                               ? static_cast<int>(Rows[I].code[K + 1].op->cls)
                               : PeepWindow::kAnyNext;
      // The opcode is the row's own, of this shape.
      win_.emitReservedAs<i.op->cls, next, kHeadOf<*i.op, fixedText(i.a.kind)>>(
          texts.head[K]->text, texts.op[K]->field, *text[i.a.kind], *text[i.b.kind],
          *text[i.c.kind]);
    }
  }

  static bool fold(int kind, std::int16_t a, std::int16_t b, std::int16_t& out) {
    std::int32_t x = a, y = b, v;
    switch (kind) {
      case astMult: v = x * y; break;
      case astAdd: v = x + y; break;
      case astSub: v = x - y; break;
      case astDiv:
      case astMod:
        // No 16-bit result: leave the division, and its fault, to run time.
        if (y == 0 || (x == -32768 && y == -1)) return false;
        v = kind == astDiv ? x / y : x % y;
        break;
      default: return false;
    }
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
    return true;
  }

  // The most instructions an operator makes: a divisor moved out of dx or ax, the longest
  // of its row and a division left to run time, and the push of its result; a comparison's
  // row is followed by two.
  static constexpr int kOperatorMost = static_cast<int>(
      std::max<std::size_t>(2 + std::max<std::size_t>(kLongestRow, 4) + 1, kLongestRow + 2 + 1));

  // The operator's instructions; its two operands on the stack give way to its result.
  void operate(const Frame& f) {
    need(2);
    win_.reserve<kOperatorMost>();
    Operand& l = top(1);
    Operand& r = top();
    Value res;
    switch (f.handler) {
      case Handler::Compare: res = compare(f, l, r); break;
      case Handler::Assign: res = assign(f, l, r); break;
      default: res = arithmetic(f, l, r); break;
    }
    // A result in ax keeps it busy; a left operand in a register waits on the stack.
    const bool ax = res.name == &kAx || *res.name == kAx;  // mostly the fixed text itself
    if (ax) axBusy_ = true;
    if (f.isLeft && res.loc == LOC_REG) {
      emit<kPush>(*res.name);
      res.loc = LOC_STACK;
      if (ax) axBusy_ = false;
    }
    l.name = *res.name;
    l.loc = res.loc;
    l.value = res.value;
    --depth_;
  }

  Value arithmetic(const Frame& f, const Operand& l, Operand& r) {
    const int kind = f.node->kind;
    if (l.loc == LOC_REG) [[unlikely]] {
      emit<kAdynaton>();
      return inRegister(kind);
    }
    if (f.handler == Handler::DivMod && r.loc == LOC_REG && r.name == kDx) {
      emitOn<kMov, kDi>(kDx);  // cwd is about to overwrite dx
      r.name = kDi;
    }
    // The arithmetic handlers' rows, by the handler: one load, not a test for each.
    static constexpr const RowIndex* kIndexes[] = {&kMulIndex, &kDivModIndex, &kAddIndex,
                                                   &kSubIndex};
    static_assert(static_cast<int>(Handler::DivMod) == static_cast<int>(Handler::Mul) + 1 &&
                  static_cast<int>(Handler::Add) == static_cast<int>(Handler::Mul) + 2 &&
                  static_cast<int>(Handler::Sub) == static_cast<int>(Handler::Mul) + 3);
    const RowIndex& rows = *kIndexes[static_cast<int>(f.handler) - static_cast<int>(Handler::Mul)];
    const RowEntry& row = rows.of(l.loc, r.loc);
    if (!row.code) [[unlikely]] {
      emit<kAdynaton>();
      return inRegister(kind);
    }
    return row.code(*this, kind, l, r, *row.texts);
  }

  // The result of a comparison is in ax.
  Value compare(const Frame& f, const Operand& l, Operand& r) {
    const RowEntry* row = l.loc == LOC_REG ? nullptr : &kCompareIndex.of(l.loc, r.loc);
    if (row && row->code)
      row->code(*this, f.node->kind, l, r, *row->texts);
    else
      emit<kAdynaton>();
    win_.emitReserved<PeepWindow::OpClass::Other>(setInstruction(f.node->kind).field, kAl, kNone,
                                                  kNone);
    emitOn<kMov, kAh>(kZero);
    return {&kAx, LOC_REG};
  }

  Value assign(const Frame& f, const Operand& l, const Operand& r) {
    if (l.loc != LOC_MEM) [[unlikely]] {
      emit<kAdynaton>();
      return {};
    }
    Value res{&r.name, r.loc};
    switch (r.loc) {
      case LOC_MEM:
        if (!(r.name == l.name)) {
          emitOn<kMov, kAx>(r.name);
          emit<kMov>(l.name, kAx);
        }
        break;
      case LOC_CONST:
        emit<kMov>(l.name, r.name);
        res.value = r.value;
        break;
      case LOC_REG:
        emit<kMov>(l.name, r.name);
        // The window may fold the computation into memory and drop the register's load;
        // a parent that reads the register needs it loaded again.
        if (!f.wholeStatement) emit<kMov>(r.name, l.name);
        break;
      default: emit<kAdynaton>(); break;
    }
    return res;
  }

  PeepWindow& win_;
  Sink& data_;
  Sink& out_;
  FrameStack<Frame> frames_;
  GenPrefetch prefetch_;
  NameTexts names_;
  Text folded_;  // a folded operator's result, until it is on the operand stack
  std::unique_ptr<Operand[]> operands_{new Operand[SEM_STACK_SIZE]};
  std::size_t depth_ = 0;
  bool axBusy_ = false;
  bool tagUnits_;
  std::uint32_t units_ = 0;  // units entered so far
};

template <const auto& Rows, std::size_t I>
Value rowCode(Generator& g, int kind, const Operand& l, Operand& r, const RowTexts& texts) {
  return g.emitRow<Rows, I>(kind, l, r, texts);
}

}  // namespace

void genProgram(const AstNode* root, PeepWindow& window, Sink& dataOut, Sink& out, bool tagUnits) {
  Generator(window, dataOut, out, tagUnits).run(root);
}

struct CodeGenerator::Impl {
  Generator generator;
};

CodeGenerator::CodeGenerator(PeepWindow& window, Sink& dataOut, Sink& out, bool tagUnits)
    : impl_(new Impl{Generator(window, dataOut, out, tagUnits)}) {}

CodeGenerator::~CodeGenerator() = default;

void CodeGenerator::generate(const AstNode* subtree) {
  // The parser allocates a statement's nodes one after another, its root last, and the next
  // statement's right after it: the kilobyte above this root holds the next subtree or two,
  // written on the parser's core. Asking for those lines now has them here by the next call,
  // instead of waiting for one node after another then.
  const auto root = reinterpret_cast<std::uintptr_t>(subtree);
  for (int line = 1; line <= 16; ++line)
    __builtin_prefetch(reinterpret_cast<const void*>(root + 64 * line));
  impl_->generator.run(subtree);
}

CodeGenerator::State CodeGenerator::state() const {
  return impl_->generator.state();
}

}  // namespace i16c
