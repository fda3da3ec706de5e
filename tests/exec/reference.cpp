/*
 * Turns source text into tokens, then into a tree, and runs that tree directly to find what a
 * program prints and how it ends. Control goes from evaluate through parse, where scan feeds the
 * Parser, to execute, where a Machine works on a State that successive statements share. Variables
 * are read late: evaluating one yields a reference, and its value is fetched when an operator,
 * assignment or print needs it. The print functions go the other way, from tree to text, with the
 * same precedence levels as the parser.
 */
#include "reference.h"

#include <cctype>

namespace i16c::ref {

namespace {

// Nesting beyond this is refused rather than recursed into; test programs stay far below it.
constexpr int kMaxDepth = 400;

// Reducing at each digit keeps v below 65536, so v * 10 + 9 fits in 32 bits however long the
// literal is. "70000" gives 70000 - 65536 = 4464, and "65535" becomes -1 in the final cast. The
// argument must hold digits only.
std::int16_t literalValue(const std::string& digits) {
  std::uint32_t v = 0;
  for (char c : digits) v = (v * 10 + std::uint32_t(c - '0')) % 65536;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// A higher number binds tighter. Levels 2 to 5 must match those binaryLevel and opAt use, or
// printed text would parse back into a different tree. Assignment is lowest, so as an operand it
// gets parentheses.
int level(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Const:
    case Expr::Kind::Var: return 5;
    case Expr::Kind::Assign: return 1;
    case Expr::Kind::Bin: break;
  }
  switch (e.op) {
    case Op::Mul:
    case Op::Div:
    case Op::Mod: return 4;
    case Op::Add:
    case Op::Sub: return 3;
    default: return 2;
  }
}

const char* opText(Op op) {
  switch (op) {
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Eq: return "==";
    case Op::Ne: return "<>";
  }
  return "?";
}

// Operators group to the left, so a right operand of equal level needs parentheses and a left one
// does not: (2 - 3) - 4 prints as 2 - 3 - 4, but 2 - (3 - 4) keeps its pair. Needed and requested
// parentheses share one flag and never double.
void printExpr(const Expr& e, std::string& out, bool needParens) {
  bool p = needParens || e.parens;
  if (p) out += '(';
  switch (e.kind) {
    case Expr::Kind::Const:
    case Expr::Kind::Var: out += e.text; break;
    case Expr::Kind::Assign:
      out += e.text;
      out += " = ";
      // The value needs no parentheses even when it is another assignment, because expr reads a =
      // b = 1 from the right.
      printExpr(*e.r, out, false);
      break;
    case Expr::Kind::Bin: {
      int lv = level(e);
      printExpr(*e.l, out, level(*e.l) < lv);
      out += ' ';
      out += opText(e.op);
      out += ' ';
      printExpr(*e.r, out, level(*e.r) <= lv);
      break;
    }
  }
  if (p) out += ')';
}

void printStmt(const Stmt& s, std::string& out, int indent) {
  out += std::string(size_t(indent) * 2, ' ');
  switch (s.kind) {
    case Stmt::Kind::Expr:
      printExpr(*s.e, out, false);
      out += ";\n";
      break;
    case Stmt::Kind::Read: out += "read(" + s.var + ");\n"; break;
    case Stmt::Kind::Print:
      out += "print(";
      printExpr(*s.e, out, false);
      out += ");\n";
      break;
    case Stmt::Kind::Null: out += ";\n"; break;
    case Stmt::Kind::Block:
      out += "{\n";
      for (const Stmt& b : s.body) printStmt(b, out, indent + 1);
      out += std::string(size_t(indent) * 2, ' ') + "}\n";
      break;
  }
}

// --- Parsing -------------------------------------------------------------------------------

struct Token {
  enum class T { End, Id, Num, Kw, Punct } t;
  std::string text;
};

// Splits the source at the longest word or number: 12ab gives the number 12 and then the name ab.
// Keywords match whole words in their exact case, so If is an ordinary name.
std::vector<Token> scan(const std::string& s) {
  std::vector<Token> toks;
  size_t i = 0;
  static const std::set<std::string> kws = {"and", "else",  "if",   "int",  "not",
                                            "or",  "print", "read", "while"};
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n') {
      ++i;
    } else if (std::isalpha(c)) {
      size_t j = i;
      while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
      std::string w = s.substr(i, j - i);
      toks.push_back({kws.count(w) ? Token::T::Kw : Token::T::Id, w});
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      toks.push_back({Token::T::Num, s.substr(i, j - i)});
      i = j;
    } else if (std::string_view("%()*+,-/;<=>{}").find(char(c)) != std::string_view::npos) {
      // Two-character operators are tried first, or <= would split into < and =. At the last
      // character substr returns just one, which matches none of them.
      std::string two = s.substr(i, 2);
      if (two == ">=" || two == "<=" || two == "==" || two == "<>") {
        toks.push_back({Token::T::Punct, two});
        i += 2;
      } else {
        toks.push_back({Token::T::Punct, std::string(1, char(c))});
        ++i;
      }
    } else {
      ++i;  // the compiler reports it in the listing and goes on
    }
  }
  // The Parser relies on this closing token: peek and next stop at it instead of checking for an
  // end of the vector.
  toks.push_back({Token::T::End, ""});
  return toks;
}

// Recursive descent over the token list, used for one parse. Parsing methods return false on
// failure and their callers pass that straight up, with the reason kept in error_.
class Parser {
 public:
  explicit Parser(const std::string& src) : toks_(scan(src)) {}

  // Source without tokens is a valid empty program. Otherwise declarations come before all
  // statements: a later "int" reaches atom and is a syntax error.
  std::optional<Program> program(std::string& error) {
    Program p;
    if (peek().t == Token::T::End) {
      p.empty = true;
      return p;
    }
    bool ok = expect("{");
    while (ok && isKw("int")) {
      next();
      std::vector<std::string> names;
      do {
        if (peek().t != Token::T::Id) {
          ok = fail("syntax error");
          break;
        }
        std::string n = next().text;
        // Names are compared in their exact case, across all declaration lists and within one.
        if (declared_.count(n)) ok = fail("redeclared " + n);
        declared_.insert(n);
        names.push_back(n);
      } while (ok && accept(","));
      ok = ok && expect(";");
      p.decls.push_back(std::move(names));
    }
    while (ok && !isPunct("}")) {
      if (peek().t == Token::T::End) {
        ok = fail("syntax error");
        break;
      }
      Stmt s;
      ok = statement(s, 0);
      p.stmts.push_back(std::move(s));
    }
    ok = ok && expect("}");
    // Nothing may follow the closing brace, not even an empty statement, so "{ } ;" is rejected.
    if (ok && peek().t != Token::T::End) ok = fail("syntax error");
    if (!ok) {
      error = error_;
      return std::nullopt;
    }
    return p;
  }

 private:
  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::set<std::string> declared_;
  std::string error_;

  // An offset beyond the last token yields the End token, so looking one token ahead needs no
  // bounds check.
  const Token& peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token& next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool isPunct(const char* p) const { return peek().t == Token::T::Punct && peek().text == p; }
  bool isKw(const char* k) const { return peek().t == Token::T::Kw && peek().text == k; }
  bool accept(const char* p) {
    if (!isPunct(p)) return false;
    next();
    return true;
  }
  bool expect(const char* p) { return accept(p) || fail("syntax error"); }
  // Keeps the first reason only, so a more specific message is not replaced by a later "syntax
  // error". The false result lets callers return the call itself.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // The depth passes on into expr, so nested blocks, parentheses and chained assignments all draw
  // on the one limit that protects the call stack.
  bool statement(Stmt& s, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply for the reference evaluator");
    if (accept(";")) {
      s.kind = Stmt::Kind::Null;
      return true;
    }
    if (accept("{")) {
      s.kind = Stmt::Kind::Block;
      while (!isPunct("}")) {
        if (peek().t == Token::T::End) return fail("syntax error");
        Stmt b;
        if (!statement(b, depth + 1)) return false;
        s.body.push_back(std::move(b));
      }
      next();
      return true;
    }
    if (isKw("read")) {
      next();
      s.kind = Stmt::Kind::Read;
      if (!expect("(")) return false;
      // A number is tested apart from other wrong tokens only to give it its own message.
      if (peek().t == Token::T::Num) return fail("constant in read");
      if (peek().t != Token::T::Id) return fail("syntax error");
      s.var = next().text;
      if (!declared_.count(s.var)) return fail("undeclared " + s.var);
      return expect(")") && expect(";");
    }
    if (isKw("print")) {
      next();
      s.kind = Stmt::Kind::Print;
      return expect("(") && expr(s.e, depth) && expect(")") && expect(";");
    }
    // Whatever starts no other statement is tried as an expression. Keywords without a branch
    // here, such as "if", therefore end as a syntax error in atom.
    s.kind = Stmt::Kind::Expr;
    return expr(s.e, depth) && expect(";");
  }

  bool atom(ExprPtr& e) {
    if (peek().t == Token::T::Num) {
      e = constant(next().text);
      return true;
    }
    if (peek().t == Token::T::Id) {
      std::string n = next().text;
      if (!declared_.count(n)) return fail("undeclared " + n);
      e = variable(n);
      return true;
    }
    return fail("syntax error");
  }

  // One token of lookahead finds an assignment. A number is let through so that 5 = 1 gets its own
  // message, while in a + b = 1 the sum is parsed first and the "=" then fails the caller's check
  // for ";".
  bool expr(ExprPtr& e, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply for the reference evaluator");
    if ((peek().t == Token::T::Id || peek().t == Token::T::Num) && peek(1).t == Token::T::Punct &&
        peek(1).text == "=") {
      ExprPtr target;
      if (!atom(target)) return false;
      if (target->kind == Expr::Kind::Const) return fail("constant on the left of =");
      next();
      ExprPtr value;
      if (!expr(value, depth + 1)) return false;
      e = assign(target->text, std::move(value));
      return true;
    }
    return binaryLevel(e, 2, depth);
  }

  std::optional<Op> opAt(int lvl) const {
    if (peek().t != Token::T::Punct) return std::nullopt;
    const std::string& t = peek().text;
    if (lvl == 2) {
      if (t == ">") return Op::Gt;
      if (t == ">=") return Op::Ge;
      if (t == "<") return Op::Lt;
      if (t == "<=") return Op::Le;
      if (t == "==") return Op::Eq;
      if (t == "<>") return Op::Ne;
    } else if (lvl == 3) {
      if (t == "+") return Op::Add;
      if (t == "-") return Op::Sub;
    } else {
      if (t == "*") return Op::Mul;
      if (t == "/") return Op::Div;
      if (t == "%") return Op::Mod;
    }
    return std::nullopt;
  }

  // Each level parses its operands one level tighter and folds them to the left as it loops, so 2
  // - 3 - 4 becomes (2 - 3) - 4. Level 5 ends the descent.
  bool binaryLevel(ExprPtr& e, int lvl, int depth) {
    if (lvl == 5) return primary(e, depth);
    if (!binaryLevel(e, lvl + 1, depth)) return false;
    while (auto op = opAt(lvl)) {
      next();
      ExprPtr r;
      if (!binaryLevel(r, lvl + 1, depth)) return false;
      // The compiler rejects a divisor that is a decimal constant 0, parenthesised or not.
      if ((*op == Op::Div || *op == Op::Mod) && r->kind == Expr::Kind::Const && r->value == 0)
        return fail("The divisor must not be zero");
      // A computed zero divisor gets this far: in 10 / (5 * 0) the right side is a Bin node, and
      // eval reports the fault at run time. The old tree moves into the new node as its left
      // operand before e is replaced.
      e = binary(*op, std::move(e), std::move(r));
    }
    return true;
  }

  // Parentheses restart at expr, which is how an assignment can be an operand. They leave a flag
  // on the inner node, so ((a)) is kept as a single pair.
  bool primary(ExprPtr& e, int depth) {
    if (accept("(")) {
      if (!expr(e, depth + 1)) return false;
      e->parens = true;
      return expect(")");
    }
    return atom(e);
  }
};

// --- Evaluation ----------------------------------------------------------------------------

// A value, or a variable that is read only when the consuming operator executes.
struct Val {
  // When set, var names the variable and v has no meaning; otherwise v is the value.
  bool ref = false;
  std::string var;
  std::int16_t v = 0;
};

// Keeps references to the caller's state and detail text, so both must outlive it. Work stops at
// the first result other than Ok, and what was done before that stays in the state.
class Machine {
 public:
  Machine(State& st, std::string& detail) : st_(st), detail_(detail) {}

  Outcome::Kind stmt(const Stmt& s, int depth) {
    if (depth > kMaxDepth) return fault(Outcome::Kind::CompileError, "nested too deeply");
    switch (s.kind) {
      case Stmt::Kind::Null: return Outcome::Kind::Ok;
      case Stmt::Kind::Block:
        for (const Stmt& b : s.body)
          if (auto k = stmt(b, depth + 1); k != Outcome::Kind::Ok) return k;
        return Outcome::Kind::Ok;
      case Stmt::Kind::Read: {
        // Checked before anything changes, so a failed read leaves the variable and the input
        // position as they were.
        if (st_.nextInput >= st_.input.size())
          return fault(Outcome::Kind::InputExhausted, "read(" + s.var + ") with no input left");
        std::int64_t in = st_.input[st_.nextInput++];
        // Keeps the low 16 bits, so an input of 65535 is stored as -1.
        st_.vars[s.var] = static_cast<std::int16_t>(static_cast<std::uint16_t>(in & 0xFFFF));
        st_.assigned.insert(s.var);
        return Outcome::Kind::Ok;
      }
      case Stmt::Kind::Print: {
        Val v;
        if (auto k = eval(*s.e, v, depth); k != Outcome::Kind::Ok) return k;
        std::int16_t x;
        if (auto k = load(v, x); k != Outcome::Kind::Ok) return k;
        st_.output.push_back(x);
        return Outcome::Kind::Ok;
      }
      case Stmt::Kind::Expr: {
        Val v;
        // The result is dropped without a load, so a statement that only names an unassigned
        // variable is no fault.
        return eval(*s.e, v, depth);
      }
    }
    return Outcome::Kind::Ok;
  }

 private:
  State& st_;
  std::string& detail_;

  Outcome::Kind fault(Outcome::Kind k, const std::string& why) {
    detail_ = why;
    return k;
  }

  // The one place where a variable's value is fetched. The assigned check must come first, because
  // indexing the map would create a missing variable with the value 0.
  Outcome::Kind load(const Val& v, std::int16_t& out) {
    if (!v.ref) {
      out = v.v;
      return Outcome::Kind::Ok;
    }
    if (!st_.assigned.count(v.var))
      return fault(Outcome::Kind::Uninitialised, v.var + " read before it holds a value");
    out = st_.vars[v.var];
    return Outcome::Kind::Ok;
  }

  // Leaves either a value or a still unread variable in out; the caller uses load when it needs
  // the number.
  Outcome::Kind eval(const Expr& e, Val& out, int depth) {
    if (depth > kMaxDepth) return fault(Outcome::Kind::CompileError, "nested too deeply");
    switch (e.kind) {
      case Expr::Kind::Const: out = Val{false, "", e.value}; return Outcome::Kind::Ok;
      case Expr::Kind::Var: out = Val{true, e.text, 0}; return Outcome::Kind::Ok;
      case Expr::Kind::Assign: {
        Val r;
        if (auto k = eval(*e.r, r, depth + 1); k != Outcome::Kind::Ok) return k;
        std::int16_t x;
        // The value is fetched before the store, so the target gets what the source held at this
        // moment, even if the source changes later in the same expression.
        if (auto k = load(r, x); k != Outcome::Kind::Ok) return k;
        st_.vars[e.text] = x;
        st_.assigned.insert(e.text);
        // The value of x = y is the variable y itself, read where the value is used.
        out = r.ref ? r : Val{false, "", x};
        return Outcome::Kind::Ok;
      }
      case Expr::Kind::Bin: break;
    }
    Val l, r;
    if (auto k = eval(*e.l, l, depth + 1); k != Outcome::Kind::Ok) return k;
    if (auto k = eval(*e.r, r, depth + 1); k != Outcome::Kind::Ok) return k;
    // A left operand that designates a variable is read only now, after the right operand.
    std::int16_t a, b;
    // Both loads wait until both operands have been evaluated, so an assignment in the right one
    // is seen by a variable on the left. If neither variable holds a value, the left one is
    // reported.
    if (auto k = load(l, a); k != Outcome::Kind::Ok) return k;
    if (auto k = load(r, b); k != Outcome::Kind::Ok) return k;
    // 32 bits hold every result: the largest product is -32768 * -32768 = 1073741824.
    std::int32_t res = 0;
    switch (e.op) {
      case Op::Mul: res = std::int32_t(a) * b; break;
      case Op::Add: res = std::int32_t(a) + b; break;
      case Op::Sub: res = std::int32_t(a) - b; break;
      case Op::Div:
      case Op::Mod:
        // The quotient of -32768 and -1 is 32768, one more than 16 bits can hold. The remainder
        // faults too, since both come from the same division.
        if (b == 0 || (a == -32768 && b == -1))
          return fault(Outcome::Kind::DivideFault,
                       std::to_string(a) + (e.op == Op::Div ? " / " : " % ") + std::to_string(b));
        res = e.op == Op::Div ? a / b : a % b;  // C++ truncates toward zero, as idiv does
        break;
      case Op::Gt: res = a > b; break;
      case Op::Ge: res = a >= b; break;
      case Op::Lt: res = a < b; break;
      case Op::Le: res = a <= b; break;
      case Op::Eq: res = a == b; break;
      case Op::Ne: res = a != b; break;
    }
    // Wraps to 16 bits: 32767 + 1 = 32768 becomes -32768.
    out = Val{false, "", static_cast<std::int16_t>(static_cast<std::uint16_t>(res & 0xFFFF))};
    return Outcome::Kind::Ok;
  }
};

}  // namespace

// Keeps the literal as written beside its value, so 007 prints as 007 but counts as 7.
ExprPtr constant(const std::string& literal) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::Const;
  e->text = literal;
  e->value = literalValue(literal);
  return e;
}

ExprPtr variable(const std::string& name) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::Var;
  e->text = name;
  return e;
}

// Takes ownership of both operands, and neither may be null, since printing and evaluation follow
// both. A constant zero divisor is refused by the parser, not here.
ExprPtr binary(Op op, ExprPtr l, ExprPtr r) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::Bin;
  e->op = op;
  e->l = std::move(l);
  e->r = std::move(r);
  return e;
}

// The target is just a name in text, and l stays null.
ExprPtr assign(const std::string& target, ExprPtr value) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::Assign;
  e->text = target;
  e->r = std::move(value);
  return e;
}

std::string print(const Expr& e) {
  std::string out;
  printExpr(e, out, false);
  return out;
}

// The empty program prints as no text at all, which parse reads back as empty.
std::string print(const Program& p) {
  if (p.empty) return "";
  std::string out = "{\n";
  for (const auto& d : p.decls) {
    out += "  int ";
    for (size_t i = 0; i < d.size(); ++i) out += (i ? ", " : "") + d[i];
    out += ";\n";
  }
  for (const Stmt& s : p.stmts) printStmt(s, out, 1);
  out += "}\n";
  return out;
}

std::optional<Program> parse(const std::string& source, std::string& error) {
  return Parser(source).program(error);
}

// A new Machine for each statement is enough, because everything that lasts between statements is
// in st.
Outcome::Kind execute(const Stmt& s, State& st, std::string& detail) {
  return Machine(st, detail).stmt(s, 0);
}

// Output printed before a fault is still returned. A parse error leaves it empty and puts its
// reason in detail.
Outcome evaluate(const std::string& source, const std::vector<std::int64_t>& input) {
  Outcome o;
  auto p = parse(source, o.detail);
  if (!p) {
    o.kind = Outcome::Kind::CompileError;
    return o;
  }
  State st;
  st.input = input;
  for (const Stmt& s : p->stmts) {
    o.kind = execute(s, st, o.detail);
    if (o.kind != Outcome::Kind::Ok) break;
  }
  o.output = std::move(st.output);
  return o;
}

}  // namespace i16c::ref
