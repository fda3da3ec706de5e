/*
 * Makes a random program from a seed, together with its input and the output it must give. Each
 * statement is drawn at random and then run on the reference evaluator's state; one that does not
 * run to a defined end is thrown away and the state put back. The state therefore gathers the
 * input and the expected output while the program grows, and what it holds always belongs to the
 * statements kept. All choices come from one random generator, so adding, removing or moving a
 * draw changes the programs that existing seeds give.
 */
#include "generator.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace i16c::gen {

namespace {

using ref::Expr;
using ref::ExprPtr;
using ref::Op;
using ref::Stmt;

// tolower is undefined for a negative char, hence the step through unsigned char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Literals near the edges of a word, with leading zeros, above 65535 and longer than 32 digits.
const char* const kLiterals[] = {"0",
                                 "1",
                                 "2",
                                 "3",
                                 "5",
                                 "7",
                                 "10",
                                 "16",
                                 "100",
                                 "127",
                                 "128",
                                 "255",
                                 "256",
                                 "1000",
                                 "4096",
                                 "16384",
                                 "32766",
                                 "32767",
                                 "32768",
                                 "32769",
                                 "65534",
                                 "65535",
                                 "65536",
                                 "65537",
                                 "70000",
                                 "131071",
                                 "007",
                                 "00",
                                 "0010",
                                 "0032767",
                                 "065535",
                                 "00065536",
                                 "4294967297",
                                 "99999999999999999999",
                                 "000000000000000000000000000000000000000001",
                                 "123456789012345678901234567890123456789"};

// Serves for one program: the variables and the state build up and are not reset, so generate()
// makes a new one for each seed.
class Builder {
 public:
  explicit Builder(std::uint64_t seed) : rng_(seed) {}

  Case build() {
    Case c;
    ref::Program p;
    // Of 200 shapes, 1 sets the program's empty flag, 2 leaves it without declarations or
    // statements, and the other 198 give a full program.
    int shape = int(rng_.range(1, 200));
    if (shape == 1) {
      p.empty = true;
    } else if (shape > 2) {
      // Comes before the statements, which pick from vars_ and cannot do so while it is empty.
      declare(p);
      int n = int(rng_.range(2, 14));
      for (int i = 0; i < n; ++i) p.stmts.push_back(statement(0));
      // Every variable that holds a value is printed at the end, so a wrong store shows.
      for (const auto& v : vars_)
        if (st_.assigned.count(v)) p.stmts.push_back(printOf(ref::variable(v)));
    }
    // The input and output are taken last, because the closing prints add to the output as well.
    c.source = ref::print(p);
    c.input = st_.input;
    c.expected.output = st_.output;
    return c;
  }

 private:
  Rng rng_;
  std::vector<std::string> vars_;
  // The evaluator's state after the statements kept so far: which variables hold a value, the
  // input chosen and the output produced.
  ref::State st_;

  // Names are compared in lower case but returned as drawn: with "Ab" taken, "aB" is refused and
  // another is drawn. The loop goes on until a free name turns up.
  std::string name(std::set<std::string>& taken) {
    static const std::set<std::string> reserved = {"and",      "else",  "if",   "int",   "not",
                                                   "or",       "print", "read", "while", "readint",
                                                   "printint", "data",  "text", "bss"};
    while (true) {
      std::string n;
      // 85 names in 100 have 1 to 4 characters, the rest 5 to 32.
      int len = rng_.chance(85) ? int(rng_.range(1, 4)) : int(rng_.range(5, 32));
      for (int i = 0; i < len; ++i) {
        // 0 to 25 are small letters, 26 to 51 capitals and 52 to 61 digits. The first character
        // stops at 51, so a name does not begin with a digit.
        int k = int(rng_.range(0, i == 0 ? 51 : 61));
        n += k < 26 ? char('a' + k) : k < 52 ? char('A' + k - 26) : char('0' + k - 52);
      }
      std::string key = lower(n);
      if (reserved.count(key) || taken.count(key)) continue;
      taken.insert(key);
      return n;
    }
  }

  // One to three declarations of one to three names each, so a program has 1 to 9 variables. The
  // set of taken names is shared by all the groups.
  void declare(ref::Program& p) {
    std::set<std::string> taken;
    int groups = int(rng_.range(1, 3));
    for (int g = 0; g < groups; ++g) {
      std::vector<std::string> names;
      int k = int(rng_.range(1, 3));
      for (int i = 0; i < k; ++i) names.push_back(name(taken));
      // Copied before the move below, which leaves names without its contents.
      vars_.insert(vars_.end(), names.begin(), names.end());
      p.decls.push_back(std::move(names));
    }
  }

  // Needs at least one declared variable; with none the range would be 0 to -1.
  std::string anyVar() { return vars_[size_t(rng_.range(0, std::int64_t(vars_.size()) - 1))]; }

  // The variables that hold a value now, in the order of their declaration. Reading any other
  // would be an uninitialised read.
  std::vector<std::string> readable() const {
    std::vector<std::string> r;
    for (const auto& v : vars_)
      if (st_.assigned.count(v)) r.push_back(v);
    return r;
  }

  // Six in ten come from the table of edge cases, two are small numbers up to 20 and two lie
  // anywhere from 0 to 65535.
  std::string literal() {
    int k = int(rng_.range(1, 10));
    if (k <= 6) return kLiterals[rng_.range(0, std::size(kLiterals) - 1)];
    if (k <= 8) return std::to_string(rng_.range(0, 20));
    return std::to_string(rng_.range(0, 65535));
  }

  // A variable in 65 of 100 cases when one can be read, otherwise a constant, so it works with an
  // empty list too.
  ExprPtr leaf(const std::vector<std::string>& can) {
    if (!can.empty() && rng_.chance(65))
      return ref::variable(can[size_t(rng_.range(0, std::int64_t(can.size()) - 1))]);
    return ref::constant(literal());
  }

  Op arith() {
    static const Op ops[] = {Op::Mul, Op::Div, Op::Mod, Op::Add, Op::Sub};
    return ops[rng_.range(0, 4)];
  }
  Op compare() {
    static const Op ops[] = {Op::Gt, Op::Ge, Op::Lt, Op::Le, Op::Eq, Op::Ne};
    return ops[rng_.range(0, 5)];
  }

  // Each level passes on a smaller depth and 0 gives a leaf, so the recursion ends. The list of
  // readable variables stays the same for the whole statement: a variable first assigned inside
  // the expression is not read elsewhere in it on the strength of that. A division by zero can
  // still arise; statement() discards it.
  ExprPtr expr(int depth, const std::vector<std::string>& can) {
    if (depth <= 0 || rng_.chance(20)) return leaf(can);
    // The bounds below are running totals out of 100: plain arithmetic gets 50, the division forms
    // 12, comparisons 10, assignments as operands 12, and the four special shapes 6, 4, 3 and 3.
    int k = int(rng_.range(1, 100));
    ExprPtr e;
    if (k <= 50) {
      e = ref::binary(arith(), expr(depth - 1, can), expr(depth - 1, can));
    } else if (k <= 62) {
      // A register or stacked operand on one side of a division, a variable on the other.
      bool regLeft = rng_.chance(50);
      Op op = rng_.chance(50) ? Op::Div : Op::Mod;
      e = regLeft ? ref::binary(op, expr(depth - 1, can), leaf(can))
                  : ref::binary(op, leaf(can), expr(depth - 1, can));
    } else if (k <= 72) {
      e = ref::binary(compare(), expr(depth - 1, can), expr(depth - 1, can));
    } else if (k <= 84) {
      // An assignment used as an operand, on either side.
      ExprPtr a = ref::assign(anyVar(), expr(depth - 1, can));
      e = rng_.chance(50) ? ref::binary(arith(), std::move(a), expr(depth - 1, can))
                          : ref::binary(arith(), leaf(can), std::move(a));
    } else if (k <= 90) {
      // x = x + 1 and friends inside an expression: the load-operate-store case.
      std::vector<std::string> r = can;
      // The form reads the variable it assigns, so without a variable that holds a value there is
      // only a constant to fall back on.
      if (r.empty()) return leaf(can);
      std::string v = r[size_t(rng_.range(0, std::int64_t(r.size()) - 1))];
      ExprPtr inc = ref::assign(
          v, ref::binary(rng_.chance(50) ? Op::Add : Op::Sub, ref::variable(v), leaf(can)));
      e = rng_.chance(50) ? std::move(inc) : ref::binary(arith(), leaf(can), std::move(inc));
    } else if (k <= 94) {
      // Two remainders, both computed in dx, as the operands of one operator.
      Op op = rng_.chance(30) ? compare() : arith();
      e = ref::binary(op, ref::binary(Op::Mod, leaf(can), leaf(can)),
                      ref::binary(Op::Mod, leaf(can), leaf(can)));
    } else if (k <= 97) {
      // A divisor that is a remainder, in dx when the division starts.
      e = ref::binary(rng_.chance(50) ? Op::Div : Op::Mod, expr(depth - 1, can),
                      ref::binary(Op::Mod, leaf(can), leaf(can)));
    } else {
      // A constant compared with or combined with a register operand.
      e = ref::binary(rng_.chance(50) ? compare() : arith(), ref::constant(literal()),
                      expr(depth - 1, can));
    }
    // Only operators and assignments can get the mark, since the leaves have already been
    // returned.
    if (rng_.chance(8)) e->parens = true;
    return e;
  }

  // Unlike statement(), it ignores what execute returns, so the expression must be one that can be
  // evaluated; build() passes only variables that hold a value.
  Stmt printOf(ExprPtr e) {
    Stmt s;
    s.kind = Stmt::Kind::Print;
    s.e = std::move(e);
    // Runs it on the state, so that its output is part of what is expected.
    std::string detail;
    ref::execute(s, st_, detail);
    return s;
  }

  // Draws a statement without running it, except for a block, whose inner statements have been run
  // by the time it returns.
  Stmt candidate(int nest) {
    Stmt s;
    std::vector<std::string> can = readable();
    int k = int(rng_.range(1, 100));
    // As long as no variable holds a value the statement is a read, which gives the later ones
    // something to work with.
    if (k <= 12 || can.empty()) {
      s.kind = Stmt::Kind::Read;
      s.var = anyVar();
      std::int64_t v;
      // One read in four gets a value from -20 to 20, one an edge value, of which 65535 and 100000
      // lie outside a signed word, and two any signed word.
      int w = int(rng_.range(1, 4));
      if (w == 1)
        v = rng_.range(-20, 20);
      else if (w == 2)
        v = std::vector<std::int64_t>{
            -32768, -32767, -1, 0, 1, 32767, 65535, 100000}[size_t(rng_.range(0, 7))];
      else
        v = rng_.range(-32768, 32767);
      // The value has to be in the input before statement() runs the read. If that attempt is
      // rejected, restoring the state takes it out again.
      st_.input.push_back(v);
      return s;
    }
    if (k <= 42) {
      s.kind = Stmt::Kind::Expr;
      ExprPtr value = expr(int(rng_.range(1, 4)), can);
      int chain = rng_.chance(20) ? int(rng_.range(2, 3)) : 1;
      // Wraps from the inside out: with a drawn first and b second, a value of 5 becomes b = (a =
      // 5). The same variable may be drawn twice.
      for (int i = 0; i < chain; ++i) value = ref::assign(anyVar(), std::move(value));
      s.e = std::move(value);
    } else if (k <= 55) {
      // x = x + 1, x = x - 5, x = x + y, then something that follows it.
      s.kind = Stmt::Kind::Expr;
      std::string v = can[size_t(rng_.range(0, std::int64_t(can.size()) - 1))];
      ExprPtr r = rng_.chance(40) ? ref::constant(rng_.chance(50) ? "1" : literal()) : leaf(can);
      s.e = ref::assign(
          v, ref::binary(rng_.chance(60) ? Op::Add : Op::Sub, ref::variable(v), std::move(r)));
    } else if (k <= 78) {
      s.kind = Stmt::Kind::Print;
      // A depth of 0 prints a single variable or constant.
      s.e = expr(int(rng_.range(0, 4)), can);
    } else if (k <= 90) {
      s.kind = Stmt::Kind::Expr;  // a value computed and dropped, left in ax or dx
      s.e = expr(int(rng_.range(1, 3)), can);
    } else if (k <= 94) {
      s.kind = Stmt::Kind::Null;
    } else if (nest < 2) {
      s.kind = Stmt::Kind::Block;
      // Blocks are made at nesting 0 and 1 only, so they go at most two deep. One with no
      // statements is allowed.
      int n = int(rng_.range(0, 3));
      // The block's statements run on the state as they are made, so take them as they are.
      for (int i = 0; i < n; ++i) s.body.push_back(statement(nest + 1));
      return s;
    } else {
      s.kind = Stmt::Kind::Null;
    }
    return s;
  }

  // A statement whose run is defined; it has been run on the state when returned.
  Stmt statement(int nest) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      // Saved before candidate(), which may already add to the input.
      ref::State saved = st_;
      Stmt s = candidate(nest);
      // Running the block here would carry out its statements a second time and double their
      // output.
      if (s.kind == Stmt::Kind::Block) return s;
      std::string detail;
      if (ref::execute(s, st_, detail) == ref::Outcome::Kind::Ok) return s;
      // Undoes everything the failed attempt did, such as a value assigned before a division by
      // zero.
      st_ = std::move(saved);
    }
    // After 30 failed attempts an empty statement is used. It changes nothing, so it need not be
    // run on the state.
    Stmt s;
    s.kind = Stmt::Kind::Null;
    return s;
  }
};

}  // namespace

// The Builder lasts for this one call, so nothing passes from one seed to the next.
Case generate(std::uint64_t seed) {
  return Builder(seed).build();
}

}  // namespace i16c::gen
