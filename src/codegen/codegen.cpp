// Instruction selection by where each operand lies. The traversal keeps its own stack: sequences
// and left-associative operators nest without bound.
#include "codegen/codegen.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace i16c {

namespace {

enum class Handler {
  None, Unknown, Sequence, DataDecl, ExprStmt, NullStmt, Read, Print, Const, Id,
  Mul, DivMod, Add, Sub, Compare, Assign,
};

Handler handlerOf(int kind) {
  switch (kind) {
    case INT: case astEmptyProgram: case astEmptyDeclSeq: case astEmptyStmtSeq: return Handler::None;
    case astProgram: case astDeclSeq: case astDecl: case astDcltrSeq: case astStmtSeq:
      return Handler::Sequence;
    case astVarDcltr: return Handler::DataDecl;
    case astExprStmt: return Handler::ExprStmt;
    case astNullStmt: return Handler::NullStmt;
    case astReadStmt: return Handler::Read;
    case astPrintStmt: return Handler::Print;
    case astDecimConst: return Handler::Const;
    case astId: return Handler::Id;
    case astMult: return Handler::Mul;
    case astDiv: case astMod: return Handler::DivMod;
    case astAdd: return Handler::Add;
    case astSub: return Handler::Sub;
    case astGreater: case astGrEq: case astLess: case astLeEq: case astEq: case astNotEq:
      return Handler::Compare;
    case astAssign: return Handler::Assign;
    default: return Handler::Unknown;
  }
}

// Location masks for the rows below.
constexpr unsigned C = 1u << LOC_CONST, M = 1u << LOC_MEM, G = 1u << LOC_REG, S = 1u << LOC_STACK;
constexpr unsigned ANY = C | M | G | S;

// One instruction of a row. Operands "L", "R" and "reg" stand for the left operand, the right
// operand and the register chosen by the left-register rule.
struct Instr {
  constexpr Instr(std::string_view op_ = {}, std::string_view a_ = {}, std::string_view b_ = {},
                  std::string_view c_ = {})
      : op(op_), a(a_), b(b_), c(c_) {}
  std::string_view op, a, b, c;
};

enum class Result { Default, Reg, Right, Fold };

struct Row {
  unsigned left, right;
  bool leftRegister;  // choose reg first
  bool freeAx;        // a divisor in ax moves to di first
  Result result;
  Instr code[4];
};

constexpr Row kMulRows[] = {
    {M, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"imul", "R"}}},
    {M, C, false, false, Result::Default, {{"imul", "ax", "L", "R"}}},
    {M, G, false, false, Result::Right, {{"imul", "R", "L"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, M | G, false, false, Result::Default, {{"imul", "ax", "R", "L"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"imul", "reg", "R"}}},
};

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

constexpr Row kAddRows[] = {
    {M, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"add", "ax", "R"}}},
    {M, G, false, false, Result::Right, {{"add", "R", "L"}}},
    {C, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"add", "ax", "R"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, G, false, false, Result::Right, {{"add", "R", "L"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"add", "reg", "R"}}},
};

// Subtraction does not commute: a right operand in a register is never the destination.
constexpr Row kSubRows[] = {
    {M, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"sub", "ax", "R"}}},
    {M, G, true, false, Result::Reg, {{"mov", "reg", "L"}, {"sub", "reg", "R"}}},
    {C, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"sub", "ax", "R"}}},
    {C, C, false, false, Result::Fold, {}},
    {C, G, true, false, Result::Reg, {{"mov", "reg", "L"}, {"sub", "reg", "R"}}},
    {S, ANY, true, false, Result::Reg, {{"pop", "reg"}, {"sub", "reg", "R"}}},
};

// Comparisons are never folded; the set instruction follows the rows.
constexpr Row kCompareRows[] = {
    {M, M, false, false, Result::Default, {{"mov", "ax", "L"}, {"cmp", "ax", "R"}}},
    {M, C | G, false, false, Result::Default, {{"cmp", "L", "R"}}},
    {C, M | C, false, false, Result::Default, {{"mov", "ax", "L"}, {"cmp", "ax", "R"}}},
    {C, G, true, false, Result::Default, {{"mov", "reg", "L"}, {"cmp", "reg", "R"}}},
    {S, ANY, true, false, Result::Default, {{"pop", "reg"}, {"cmp", "reg", "R"}}},
};

const char* setInstruction(int kind) {
  switch (kind) {
    case astGreater: return "setg";
    case astGrEq: return "setge";
    case astLess: return "setl";
    case astLeEq: return "setle";
    case astEq: return "sete";
    default: return "setne";
  }
}

void setName(SymRec* r, std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof r->name - 1);
  std::memcpy(r->name, name.data(), n);
  r->name[n] = '\0';
}

std::string decimal(std::int16_t v) { return std::to_string(v); }

struct Frame {
  const AstNode* node;
  bool isLeft;
  bool wholeStatement;  // the expression of an expression statement
  int phase;
  SymRec* left;
};

class Generator {
 public:
  Generator(Symbols& s, PeepWindow& w, Sink& data, Sink& out) : sym_(s), win_(w), data_(data), out_(out) {}

  void run(const AstNode* root) {
    stack_.push_back({root, false, false, 0, nullptr});
    while (!stack_.empty()) step();
  }

 private:
  void visit(const AstNode* n, bool isLeft, bool whole = false) {
    // The tree is far larger than the caches: ask early for what comes after this subtree.
    if (n->child[1]) __builtin_prefetch(n->child[1]);
    if (n->child[0]) __builtin_prefetch(n->child[0]);
    stack_.push_back({n, isLeft, whole, 0, nullptr});
  }
  void emit(std::string_view op, std::string_view a = {}, std::string_view b = {}, std::string_view c = {}) {
    win_.emit('y', op, a, b, c);
  }

  void step() {
    Frame& f = stack_.back();
    const AstNode* n = f.node;
    switch (handlerOf(n->kind)) {
      case Handler::None:
        break;
      case Handler::Unknown:
        out_.put("AGNOSTO=");
        out_.put(std::to_string(n->kind));
        out_.put('\n');
        break;
      case Handler::Sequence:
        if (f.phase < 2) {
          int i = f.phase++;
          visit(n->child[i], i == 0);
          return;
        }
        break;
      case Handler::DataDecl:
        data_.put('_');
        data_.put(n->attr->name);
        data_.put(" sword ? \n");
        break;
      case Handler::ExprStmt:
        if (f.phase++ == 0) {
          visit(n->child[0], false, true);
          return;
        }
        sym_.releaseSymRec(sym_.semPop());
        break;
      case Handler::NullStmt:
        emit("nop");
        break;
      case Handler::Read:
        if (f.phase++ == 0) {
          visit(n->child[0], false);
          return;
        } else {
          SymRec* r = sym_.semPop();
          emit("call", "_ReadInt");
          emit("mov", r->name, "ax");
          sym_.releaseSymRec(r);
        }
        break;
      case Handler::Print:
        if (f.phase++ == 0) {
          visit(n->child[0], false);
          return;
        } else {
          SymRec* r = sym_.semPop();
          if (r->loc == LOC_REG) {
            emit("push", r->name);
          } else {
            emit("mov", "ax", r->name);
            emit("push", "ax");
          }
          emit("push", "10");
          emit("call", "_PrintInt");
          emit("add", "sp", "4");
          sym_.releaseSymRec(r);
        }
        break;
      case Handler::Const: {
        SymRec* r = sym_.copySymRec(n->attr);
        r->loc = LOC_CONST;
        if (!r->asWritten) setName(r, decimal(r->value));
        sym_.semPush(r);
        break;
      }
      case Handler::Id: {
        SymRec* r = sym_.copySymRec(n->attr);
        r->name[0] = '_';
        std::memcpy(r->name + 1, n->attr->name, sizeof r->name - 1);
        r->name[sizeof r->name - 1] = '\0';
        r->loc = LOC_MEM;
        sym_.semPush(r);
        break;
      }
      default:  // the operators: left operand, then right operand, then the instructions
        if (f.phase == 0) {
          f.phase = 1;
          visit(n->child[0], true);
          return;
        }
        if (f.phase == 1) {
          f.phase = 2;
          f.left = sym_.semPop();
          visit(n->child[1], false);
          return;
        }
        operate(f, sym_.semPop());
        break;
    }
    stack_.pop_back();
  }

  SymRec* newResult(const char* name) {
    SymRec* r = sym_.newSymRec(name);
    r->isTemp = 1;
    r->type = INT;
    r->loc = LOC_REG;
    return r;
  }

  // reg := left register; never the register that holds R.
  std::string_view leftRegister(const SymRec* right) {
    std::string_view reg = "ax";
    if (axBusy_) {
      reg = "dx";
      axBusy_ = false;
    }
    if (right->loc == LOC_REG && reg == right->name) reg = reg == "ax" ? "dx" : "ax";
    return reg;
  }

  // Emits the row's code; returns the register chosen for it, if any.
  std::string_view emitRow(const Row& row, SymRec* l, SymRec* r) {
    std::string_view reg;
    if (row.leftRegister) reg = leftRegister(r);
    if (row.freeAx && r->loc == LOC_REG && std::string_view(r->name) == "ax") {
      emit("mov", "di", "ax");
      setName(r, "di");
    }
    auto subst = [&](std::string_view s) -> std::string_view {
      if (s == "L") return l->name;
      if (s == "R") return r->name;
      if (s == "reg") return reg;
      return s;
    };
    for (const Instr& i : row.code)
      if (!i.op.empty()) emit(i.op, subst(i.a), subst(i.b), subst(i.c));
    return reg;
  }

  template <std::size_t N>
  const Row* findRow(const Row (&rows)[N], const SymRec* l, const SymRec* r) {
    for (const Row& row : rows)
      if ((row.left >> l->loc & 1) && (row.right >> r->loc & 1)) return &row;
    return nullptr;
  }

  void resultStep(SymRec* res, bool isLeft) {
    std::string_view name = res->name;
    if (name == "ax") axBusy_ = true;
    if (isLeft && res->loc == LOC_REG) {
      emit("push", name);
      res->loc = LOC_STACK;
      if (name == "ax") axBusy_ = false;
    }
  }

  void finish(SymRec* res, SymRec* l, SymRec* r) {
    sym_.semPush(res);
    sym_.releaseSymRec(l);
    sym_.releaseSymRec(r);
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

  void operate(const Frame& f, SymRec* r) {
    const int kind = f.node->kind;
    SymRec* l = f.left;
    switch (handlerOf(kind)) {
      case Handler::Compare: return compare(f, l, r);
      case Handler::Assign: return assign(f, l, r);
      default: break;
    }
    SymRec* res = newResult(kind == astMod ? "dx" : "ax");
    if (l->loc == LOC_REG) {
      emit("ADYNATON");
    } else {
      if (kind == astDiv || kind == astMod) {
        if (r->loc == LOC_REG && std::string_view(r->name) == "dx") {
          emit("mov", "di", "dx");  // cwd is about to overwrite dx
          setName(r, "di");
        }
      }
      const Row* row = nullptr;
      switch (handlerOf(kind)) {
        case Handler::Mul: row = findRow(kMulRows, l, r); break;
        case Handler::DivMod: row = findRow(kDivModRows, l, r); break;
        case Handler::Add: row = findRow(kAddRows, l, r); break;
        default: row = findRow(kSubRows, l, r); break;
      }
      std::int16_t value;
      if (!row) {
        emit("ADYNATON");
      } else if (row->result == Result::Fold) {
        if (fold(kind, l->value, r->value, value)) {
          res->value = value;
          res->loc = LOC_CONST;
          setName(res, decimal(value));
        } else {
          emit("mov", "ax", l->name);
          emit("mov", "di", r->name);
          emit("cwd");
          emit("idiv", "di");
        }
      } else {
        std::string_view reg = emitRow(*row, l, r);
        if (row->result == Result::Reg) setName(res, reg);
        if (row->result == Result::Right) setName(res, r->name);
      }
    }
    resultStep(res, f.isLeft);
    finish(res, l, r);
  }

  void compare(const Frame& f, SymRec* l, SymRec* r) {
    SymRec* res = newResult("ax");
    const Row* row = l->loc == LOC_REG ? nullptr : findRow(kCompareRows, l, r);
    if (row) emitRow(*row, l, r);
    else emit("ADYNATON");
    emit(setInstruction(f.node->kind), "al");
    emit("mov", "ah", "0");
    axBusy_ = true;
    if (f.isLeft) {
      emit("push", "ax");
      res->loc = LOC_STACK;
      axBusy_ = false;
    }
    finish(res, l, r);
  }

  void assign(const Frame& f, SymRec* l, SymRec* r) {
    SymRec* res = newResult("");
    res->loc = LOC_NONE;
    if (l->loc != LOC_MEM) {
      emit("ADYNATON");
    } else {
      setName(res, r->name);
      res->loc = r->loc;
      switch (r->loc) {
        case LOC_MEM:
          if (std::string_view(r->name) != l->name) {
            emit("mov", "ax", r->name);
            emit("mov", l->name, "ax");
          }
          break;
        case LOC_CONST:
          emit("mov", l->name, r->name);
          res->value = r->value;
          break;
        case LOC_REG:
          emit("mov", l->name, r->name);
          // The window may fold the computation into memory and drop the register's load;
          // a parent that reads the register needs it loaded again.
          if (!f.wholeStatement) emit("mov", r->name, l->name);
          break;
        default:
          emit("ADYNATON");
          break;
      }
    }
    resultStep(res, f.isLeft);
    finish(res, l, r);
  }

  Symbols& sym_;
  PeepWindow& win_;
  Sink& data_;
  Sink& out_;
  std::vector<Frame> stack_;
  bool axBusy_ = false;
};

}  // namespace

void genProgram(const AstNode* root, Symbols& symbols, PeepWindow& window, Sink& dataOut, Sink& out) {
  Generator(symbols, window, dataOut, out).run(root);
}

struct CodeGenerator::Impl {
  Generator generator;
};

CodeGenerator::CodeGenerator(Symbols& symbols, PeepWindow& window, Sink& dataOut, Sink& out)
    : impl_(new Impl{Generator(symbols, window, dataOut, out)}) {}

CodeGenerator::~CodeGenerator() = default;

void CodeGenerator::generate(const AstNode* subtree) { impl_->generator.run(subtree); }

}  // namespace i16c
