// Seeded workload generator for the benchmarks.
//
//   bench_gen balanced|flat N SEED OUT.i16 [OUT.c] [STATS]
//
// balanced: N simple statements, grouped bottom-up into compound statements of at most 8 items,
//           so no statement sequence in the tree is longer than 8 and the dump stays linear in N.
// flat:     N simple statements in the program block's one sequence.
// OUT.c:    the same statements as a C function over short globals, read and print being
//           external calls, for a peer compiler.
// STATS:    key=value lines: the nodes the parser builds, the records that stay allocated, and
//           the exact size of the tree dump, so the run can check the compiler's output size and
//           derive the memory target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// splitmix64: the same stream on every platform, unlike the standard distributions.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
};

// Lower case only, so names that differ ignoring case differ exactly. No reserved word of
// either language, nothing that folds to ReadInt, PrintInt, DATA or TEXT, no libm names.
std::vector<std::string> makeNames() {
  static const char* const stems[] = {"a",     "b",     "i",     "n",    "k",   "x",
                                      "z",     "sum",   "cnt",   "tmp",  "val", "acc",
                                      "total", "count", "limit", "delta"};
  std::vector<std::string> names;
  for (const char* s : stems)
    for (int d = 0; d < 8; ++d) names.push_back(std::string(s) + static_cast<char>('0' + d));
  return names;
}

enum Op : int { Leaf, Mul, Div, Mod, Add, Sub, Gt, Ge, Lt, Le, Eq, Ne, Assign };

struct Expr {
  Op op;
  bool isConst;
  std::string text;  // leaf: identifier or digits
  int left, right;
};

const char* dumpName(Op op) {
  switch (op) {
    case Mul: return "astMult";
    case Div: return "astDiv";
    case Mod: return "astMod";
    case Add: return "astAdd";
    case Sub: return "astSub";
    case Gt: return "astGreater";
    case Ge: return "astGrEq";
    case Lt: return "astLess";
    case Le: return "astLeEq";
    case Eq: return "astEq";
    case Ne: return "astNotEq";
    case Assign: return "astAssign";
    case Leaf: break;
  }
  return "";
}

const char* spell(Op op, bool c) {
  switch (op) {
    case Mul: return "*";
    case Div: return "/";
    case Mod: return "%";
    case Add: return "+";
    case Sub: return "-";
    case Gt: return ">";
    case Ge: return ">=";
    case Lt: return "<";
    case Le: return "<=";
    case Eq: return "==";
    case Ne: return c ? "!=" : "<>";
    case Assign: return "=";
    case Leaf: break;
  }
  return "";
}

// Binding levels. The source language has one level for all six comparisons; C splits
// equality from ordering, so the C text gets the parentheses that keep the same grouping.
int level(Op op, bool c) {
  switch (op) {
    case Assign: return 1;
    case Eq:
    case Ne: return 2;
    case Gt:
    case Ge:
    case Lt:
    case Le: return c ? 3 : 2;
    case Add:
    case Sub: return c ? 4 : 3;
    case Mul:
    case Div:
    case Mod: return c ? 5 : 4;
    case Leaf: break;
  }
  return 9;
}

struct Stats {
  std::uint64_t statements = 0, compounds = 0, nodes = 0, vars = 0, consts = 0;
  std::uint64_t named = 0;  // nodes that carry a record: names, constants, declarators
  // Uses of a name or a literal of up to eight characters after the first use of the same
  // text, which share that first use's leaf node; and the records that literals take (one per
  // text of up to eight digits, one per use of a longer one).
  std::uint64_t sharedLeaves = 0, constRecords = 0;
  // The leaves of literals of up to eight digits (one per text), which hold the digits in a
  // slot of their own.
  std::uint64_t digitLeaves = 0;
  std::uint64_t dumpBytes = 0, sourceBytes = 0, cBytes = 0;
};

class Generator {
 public:
  Generator(std::uint64_t seed, std::FILE* src, std::FILE* csrc)
      : rng_{seed}, names_(makeNames()), src_(src), c_(csrc) {}

  void program(bool balanced, std::uint64_t n);
  const Stats& stats() const { return st_; }

 private:
  // One line of the dump: indentation of three blanks per level, the name, the newline.
  void node(std::uint64_t depth, std::size_t nameLen) {
    ++st_.nodes;
    st_.dumpBytes += 3 * depth + nameLen + 1;
  }
  void out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), src_);
    st_.sourceBytes += s.size();
  }
  void outC(const std::string& s) {
    if (!c_) return;
    std::fwrite(s.data(), 1, s.size(), c_);
    st_.cBytes += s.size();
  }
  void both(const std::string& s) {
    out(s);
    outC(s);
  }

  const std::string& var() { return names_[rng_.below(static_cast<unsigned>(names_.size()))]; }
  std::string constant(bool nonzero);
  int add(Op op, bool isConst, std::string text, int left, int right) {
    pool_.push_back(Expr{op, isConst, std::move(text), left, right});
    return static_cast<int>(pool_.size() - 1);
  }
  int leaf(bool nonzeroConst);
  int expr(int budget, bool top);
  std::string render(int e, int minLevel, bool c) const;
  void countExpr(int e, std::uint64_t depth);
  void leaf(const std::string& text, bool isConst);
  void simpleStatement(std::uint64_t depth, int indent);
  void declarations();

  Rng rng_;
  std::vector<std::string> names_;
  std::vector<Expr> pool_;
  std::unordered_set<std::string> leafTexts_;
  std::FILE* src_;
  std::FILE* c_;
  Stats st_;
};

std::string Generator::constant(bool nonzero) {
  // Mostly small literals, some up to the 16-bit limit; never a leading zero (octal in C).
  unsigned v;
  switch (rng_.below(10)) {
    case 0: v = rng_.below(32768); break;
    case 1:
    case 2: v = rng_.below(1000); break;
    default: v = rng_.below(10); break;
  }
  if (nonzero && v == 0) v = 1 + rng_.below(9);
  return std::to_string(v);
}

int Generator::leaf(bool nonzeroConst) {
  if (rng_.chance(55)) return add(Leaf, false, var(), -1, -1);
  return add(Leaf, true, constant(nonzeroConst), -1, -1);
}

// An expression of at most `budget` operator levels. Divisors are leaves, a variable or a
// literal other than 0, so no divisor can fold to zero.
int Generator::expr(int budget, bool top) {
  if (budget == 0 || rng_.chance(top ? 15 : 40)) return leaf(false);
  Op op;
  unsigned r = rng_.below(100);
  if (r < 30)
    op = Add;
  else if (r < 48)
    op = Sub;
  else if (r < 70)
    op = Mul;
  else if (r < 77)
    op = Div;
  else if (r < 82)
    op = Mod;
  else if (r < 97)
    op = static_cast<Op>(Gt + rng_.below(6));
  else
    op = Assign;  // an assignment inside a larger expression, in parentheses
  int left, right;
  if (op == Assign) {
    left = add(Leaf, false, var(), -1, -1);
    right = expr(budget - 1, false);
  } else {
    left = expr(budget - 1, false);
    right = (op == Div || op == Mod) ? leaf(true) : expr(budget - 1, false);
  }
  return add(op, false, "", left, right);
}

std::string Generator::render(int i, int minLevel, bool c) const {
  const Expr& e = pool_[static_cast<std::size_t>(i)];
  if (e.op == Leaf) return e.text;
  int lv = level(e.op, c);
  std::string s;
  if (e.op == Assign) {
    s = pool_[static_cast<std::size_t>(e.left)].text + " = " + render(e.right, 1, c);
  } else {
    s = render(e.left, lv, c) + " " + spell(e.op, c) + " " + render(e.right, lv + 1, c);
  }
  return lv < minLevel ? "(" + s + ")" : s;
}

void Generator::leaf(const std::string& text, bool isConst) {
  const bool first = text.size() > 8 || leafTexts_.insert(text).second;
  if (!first) ++st_.sharedLeaves;
  if (isConst && first) ++st_.constRecords;
  if (isConst && first && text.size() <= 8) ++st_.digitLeaves;
}

void Generator::countExpr(int i, std::uint64_t depth) {
  const Expr& e = pool_[static_cast<std::size_t>(i)];
  if (e.op == Leaf) {
    node(depth,
         (e.isConst ? std::strlen("astDecimConst=") : std::strlen("astId=")) + e.text.size());
    if (e.isConst) ++st_.consts;
    ++st_.named;
    leaf(e.text, e.isConst);
    return;
  }
  node(depth, std::strlen(dumpName(e.op)));
  countExpr(e.left, depth + 1);
  countExpr(e.right, depth + 1);
}

// One simple statement whose node sits at `depth` in the tree.
void Generator::simpleStatement(std::uint64_t depth, int indent) {
  ++st_.statements;
  pool_.clear();
  std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  unsigned r = rng_.below(100);
  if (r < 2) {
    both(pad + ";\n");
    node(depth, std::strlen("astNullStmt"));
    return;
  }
  if (r < 14) {
    const std::string& v = var();
    out(pad + "read(" + v + ");\n");
    outC(pad + v + " = read();\n");
    node(depth, std::strlen("astReadStmt"));
    node(depth + 1, std::strlen("astId=") + v.size());
    ++st_.named;
    leaf(v, false);
    return;
  }
  if (r < 30) {
    int e = expr(3, true);
    out(pad + "print(" + render(e, 1, false) + ");\n");
    outC(pad + "print(" + render(e, 1, true) + ");\n");
    node(depth, std::strlen("astPrintStmt"));
    countExpr(e, depth + 1);
    return;
  }
  // Expression statements: mostly assignments, a few chained, a few bare expressions.
  int e;
  if (r < 34) {
    e = expr(2, true);
  } else {
    int chain = r < 40 ? 2 : 1;
    e = expr(3, true);
    for (int k = 0; k < chain; ++k) {
      int target = add(Leaf, false, var(), -1, -1);
      e = add(Assign, false, "", target, e);
    }
  }
  out(pad + render(e, 1, false) + ";\n");
  outC(pad + render(e, 1, true) + ";\n");
  node(depth, std::strlen("astExprStmt"));
  countExpr(e, depth + 1);
}

// All names, declared up to 8 per declaration; the declaration sequence sits at depth 1.
void Generator::declarations() {
  std::size_t total = names_.size();
  std::size_t decls = (total + 7) / 8;
  for (std::size_t d = 0; d < decls; ++d) {
    std::size_t first = d * 8, m = std::min<std::size_t>(8, total - first);
    std::uint64_t depth = 1 + (decls - d);  // the astDecl node; astDeclSeq nodes at 1..decls
    node(1 + d, std::strlen("astDeclSeq"));
    node(depth, std::strlen("astDecl"));
    node(depth + 1, std::strlen("INT"));
    std::string line = "  int ", cline = "short ";
    for (std::size_t j = 0; j < m; ++j) {
      // Declarator j+1 of m: the first sits at depth+m, a later one j at depth+m-j+1.
      std::uint64_t dj = j == 0 ? depth + m : depth + m - (j + 1) + 2;
      node(dj, std::strlen("astVarDcltr"));
      ++st_.vars;
      ++st_.named;
      if (j > 0) {
        node(depth + 1 + (m - 1 - j), std::strlen("astDcltrSeq"));
        line += ", ";
        cline += ", ";
      }
      line += names_[first + j];
      cline += names_[first + j];
    }
    out(line + ";\n");
    outC(cline + ";\n");
  }
  node(1 + decls, std::strlen("astEmptyDeclSeq"));
}

void Generator::program(bool balanced, std::uint64_t n) {
  out("{\n");
  node(0, std::strlen("astProgram"));
  declarations();
  outC("void print(int);\nint read(void);\n\nvoid bench(void)\n{\n");

  // Items per sequence level: a compound statement at level h holds up to 8 items of level
  // h-1, each covering up to 8^(h-1) simple statements; level 0 is a simple statement.
  std::uint64_t span = 1;
  int top = 0;
  if (balanced)
    while (span * 8 < n) {
      span *= 8;
      ++top;
    }
  // An open statement sequence: its depth in the tree, how many items it has and has emitted,
  // the statements each item covers, and the statements it still has to cover.
  struct Seq {
    std::uint64_t depth, items, done, span, left;
    int level;
  };
  std::vector<Seq> open;
  auto openSeq = [&](std::uint64_t depth, std::uint64_t count, std::uint64_t childSpan, int lv) {
    std::uint64_t items = (count + childSpan - 1) / childSpan;
    // astStmtSeq nodes at depth .. depth+items-1, astEmptyStmtSeq below them.
    for (std::uint64_t k = 0; k < items; ++k) node(depth + k, std::strlen("astStmtSeq"));
    node(depth + items, std::strlen("astEmptyStmtSeq"));
    open.push_back({depth, items, 0, childSpan, count, lv});
  };
  openSeq(1, n, balanced ? span : 1, top);
  while (!open.empty()) {
    Seq& s = open.back();
    int indent = static_cast<int>(open.size());
    if (s.done == s.items) {
      open.pop_back();
      if (!open.empty()) both(std::string(static_cast<std::size_t>(indent - 1) * 2, ' ') + "}\n");
      continue;
    }
    // Item j (1-based) of k sits k-j+1 levels below the sequence's outermost node.
    std::uint64_t itemDepth = s.depth + (s.items - s.done);
    std::uint64_t cover = std::min(s.span, s.left);
    ++s.done;
    s.left -= cover;
    if (s.level == 0) {
      simpleStatement(itemDepth, indent);
    } else {
      // A compound statement: no node of its own, its sequence stands in its place.
      ++st_.compounds;
      both(std::string(static_cast<std::size_t>(indent) * 2, ' ') + "{\n");
      int lv = s.level - 1;
      std::uint64_t childSpan = s.span / 8;
      openSeq(itemDepth, cover, childSpan, lv);
    }
  }
  both("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "balanced") != 0 && std::strcmp(argv[1], "flat") != 0)) {
    std::fprintf(stderr, "usage: %s balanced|flat N SEED OUT.i16 [OUT.c|-] [STATS]\n", argv[0]);
    return 2;
  }
  bool balanced = std::strcmp(argv[1], "balanced") == 0;
  std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
  std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  std::FILE* src = std::fopen(argv[4], "wb");
  std::FILE* csrc = nullptr;
  if (argc > 5 && std::strcmp(argv[5], "-") != 0) csrc = std::fopen(argv[5], "wb");
  if (!src || (argc > 5 && std::strcmp(argv[5], "-") != 0 && !csrc)) {
    std::perror("bench_gen");
    return 1;
  }
  static char buf1[1 << 16], buf2[1 << 16];
  std::setvbuf(src, buf1, _IOFBF, sizeof buf1);
  if (csrc) std::setvbuf(csrc, buf2, _IOFBF, sizeof buf2);

  Generator g(seed, src, csrc);
  g.program(balanced, n);
  const Stats& st = g.stats();
  if (std::fclose(src) != 0 || (csrc && std::fclose(csrc) != 0)) {
    std::perror("bench_gen");
    return 1;
  }
  if (argc > 6) {
    std::FILE* f = std::fopen(argv[6], "w");
    if (!f) {
      std::perror("bench_gen");
      return 1;
    }
    std::fprintf(f,
                 "statements=%llu\ncompounds=%llu\nnodes=%llu\nvars=%llu\nconsts=%llu\n"
                 "named_nodes=%llu\nshared_leaves=%llu\nconst_records=%llu\ndigit_leaves=%llu\n"
                 "dump_bytes=%llu\nsource_bytes=%llu\nc_bytes=%llu\n",
                 (unsigned long long)st.statements, (unsigned long long)st.compounds,
                 (unsigned long long)st.nodes, (unsigned long long)st.vars,
                 (unsigned long long)st.consts, (unsigned long long)st.named,
                 (unsigned long long)st.sharedLeaves, (unsigned long long)st.constRecords,
                 (unsigned long long)st.digitLeaves, (unsigned long long)st.dumpBytes,
                 (unsigned long long)st.sourceBytes, (unsigned long long)st.cBytes);
    std::fclose(f);
  }
  return 0;
}
