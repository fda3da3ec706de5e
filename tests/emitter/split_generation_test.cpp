// Two generators, one for each half of a program's units, against one generator for the whole:
// kodikas.cod, kodikas.dat, the notes and any error must be the same bytes, and nothing may be
// left in the directory but what a plain run leaves there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "base/fatal.h"
#include "base/sink.h"
#include "driver/generation.h"
#include "driver/output_files.h"
#include "parser/parser.h"
#include "scanner/scanner.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace {

namespace fs = std::filesystem;
using namespace i16c;
using Split = Generation::Split;

struct Recorder final : UnitSink {
  std::vector<const AstNode*> units;
  void unit(const AstNode* n) override { units.push_back(n); }
};

// A parsed program and its units in the order the parser hands them on.
struct Program {
  Arena arena;
  Symbols symbols{arena};
  std::vector<const AstNode*> units;
  const AstNode* root = nullptr;
  std::size_t declarations = 0;

  explicit Program(const std::string& source) {
    char name[] = "/tmp/i16c-halves-src-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    lseek(fd, 0, SEEK_SET);
    Sink nowhere(-1, "nowhere");
    Scanner scanner(fd, ScanOptions{}, nowhere);
    ParseContext ctx{arena, symbols};
    Recorder rec;
    ctx.units = &rec;
    symbols.clearSymbolTable();
    parseProgram(scanner, ctx);
    close(fd);
    root = ctx.treeRoot;
    units = rec.units;
    for (const AstNode* u : units) declarations += u->kind == astDecl;
  }

  // A statement added at the end, built here rather than parsed.
  void append(AstNode* statement) {
    AstNode* stmts =
        newNode(arena, astStmtSeq, nullptr, const_cast<AstNode*>(root->child(1)), statement);
    root = newNode(arena, astProgram, nullptr, const_cast<AstNode*>(root->child(0)), stmts);
    units.push_back(statement);
  }
  AstNode* id(const char* name) { return newNode(arena, astId, symbols.newSymRec(name)); }
};

struct Outcome {
  std::string code, data, notes, error;
  int status = 0;
  std::vector<std::string> left;  // the directory's names after the run
  Split split = Split::None;
  std::size_t metAfter = 0;
};

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/i16c-halves-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    path = name;
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Finishes the run as the driver does and collects what it wrote.
template <class Start>
Outcome run(std::size_t snapshots, Start start) {
  TempDir dir;
  Outcome o;
  {
    OutputFiles files(dir.path.string());
    Generation g(files, nullptr, snapshots);
    start(g);
    Sink out(&o.notes);
    try {
      g.finish(out);
      out.flush();
      for (int i : {ARX, CODA, TELIK}) files.write(i, "");
      files.commit();
    } catch (const Fatal& f) {
      out.flush();
      o.error = f.text;
      o.status = f.status;
    }
    o.split = g.split();
    o.metAfter = g.metAfter();
  }
  o.code = readFile(dir.path / "kodikas.cod");
  o.data = readFile(dir.path / "kodikas.dat");
  for (const auto& e : fs::directory_iterator(dir.path)) o.left.push_back(e.path().filename());
  std::sort(o.left.begin(), o.left.end());
  return o;
}

// One generator, after the parse.
Outcome plain(const Program& p) {
  return run(Generation::kSnapshots, [&](Generation& g) { g.parsed(p.root); });
}

// The first n units to the first generator, the rest to the second, which is joined with the
// first `given` of them; the second half is handed on from another thread meanwhile.
Outcome halves(const Program& p, std::size_t n, std::size_t given,
               std::size_t snapshots = Generation::kSnapshots) {
  return run(snapshots, [&](Generation& g) {
    UnitSink* first = g.startWithParse();
    UnitSink* second = g.startSecond();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::thread feeder([&] {
      for (std::size_t i = n; i < p.units.size(); ++i) second->unit(p.units[i]);
    });
    for (std::size_t i = 0; i < n; ++i) first->unit(p.units[i]);
    feeder.join();
    const auto from = p.units.begin() + static_cast<std::ptrdiff_t>(n);
    g.joined({from, from + static_cast<std::ptrdiff_t>(std::min(given, p.units.size() - n))});
    g.parsed(p.root);
  });
}

void expectSame(const Outcome& want, const Outcome& got, const std::string& where) {
  EXPECT_EQ(got.code, want.code) << where;
  EXPECT_EQ(got.data, want.data) << where;
  EXPECT_EQ(got.notes, want.notes) << where;
  EXPECT_EQ(got.error, want.error) << where;
  EXPECT_EQ(got.status, want.status) << where;
  EXPECT_EQ(got.left, want.left) << where;
}

// Statements whose instructions stay in the window past their end: a store the next statement
// loads again, push/pop pairs, mov then add, lone movs, compares and divisions (which leave
// their result in ax) and additions (which leave the next one's register to dx).
const char* const kForms[] = {
    "a = b;",
    "b = a;",
    "a = a + 1;",
    "c = c - 7;",
    "print(a);",
    "read(b);",
    "c = a + b;",
    "d = (a + b) * (c - d);",
    "print(a == b);",
    "q = a / b;",
    "r = a % b;",
    "a = b = c;",
    ";",
    "print(a * 3);",
    "d = a - (b - c);",
    "print(a + b + c);",
    "c = 5;",
    "a = c; c = a;",
    "b = b + a;",
    "print(q < r);",
    "d = a % b + c;",
};

std::string mixed(int statements, unsigned seed) {
  std::string s = "{\n  int a, b, c, d;\n  int q, r;\n";
  for (int i = 0; i < statements; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += "  ";
    s += kForms[(seed >> 16) % std::size(kForms)];
    s += '\n';
  }
  return s + "}\n";
}

TEST(GenerationHalves, SplitPointsOfMixedPrograms) {
  for (unsigned seed : {1u, 7u, 12345u}) {
    const Program p(mixed(700, seed));
    const Outcome want = plain(p);
    ASSERT_EQ(want.error, "");
    ASSERT_FALSE(want.code.empty());
    const std::size_t d = p.declarations, all = p.units.size();
    for (std::size_t n :
         {d, d + 1, d + 2, d + 3, all / 3, all / 2, all / 2 + 1, all - 2, all - 1}) {
      const Outcome got = halves(p, n, Generation::kSnapshots);
      const std::string where = "seed " + std::to_string(seed) + " split at " + std::to_string(n);
      expectSame(want, got, where);
      // Any split of these meets within a few units, once a statement leaves ax busy in both.
      EXPECT_EQ(got.split, Split::Joined) << where;
      EXPECT_LE(got.metAfter, std::min<std::size_t>(all - n, 16)) << where;
    }
  }
}

TEST(GenerationHalves, SecondHalfEmptyOrTheWholeProgram) {
  const Program p(mixed(50, 3));
  const Outcome want = plain(p);
  // Nothing for the second generator: it may take over only from a first window left empty.
  const Outcome none = halves(p, p.units.size(), Generation::kSnapshots);
  expectSame(want, none, "all units in the first half");
  EXPECT_NE(none.split, Split::None);
  // No units at all in the first half, not even the declarations: they write kodikas.dat.
  const Outcome every = halves(p, 0, Generation::kSnapshots);
  expectSame(want, every, "all units in the second half");
  EXPECT_EQ(every.split, Split::Again);
}

TEST(GenerationHalves, NoMeetingWithinTheUnitsCompared) {
  // Each of these leaves the next one's register to the other of ax and dx, so two generators
  // that start out of step never meet.
  std::string s = "{ int a, b, c, x;\n";
  for (int i = 0; i < 400; ++i) s += "x = a % b + c;\n";
  const Program p(s + "}\n");
  const Outcome want = plain(p);
  const std::size_t odd = p.declarations + 1;
  const Outcome apart = halves(p, odd, Generation::kSnapshots);
  expectSame(want, apart, "out of step");
  EXPECT_EQ(apart.split, Split::Again);
  // In step they meet at once.
  const Outcome inStep = halves(p, odd + 1, Generation::kSnapshots);
  expectSame(want, inStep, "in step");
  EXPECT_EQ(inStep.split, Split::Joined);

  // A mixed program compared over too few units, or given too few of the second half's.
  const Program m(mixed(300, 11));
  const Outcome mixedWant = plain(m);
  std::size_t forced = 0;
  for (std::size_t n = m.declarations; n < m.declarations + 40; ++n) {
    const Outcome one = halves(m, n, Generation::kSnapshots, 1);
    expectSame(mixedWant, one, "one snapshot, split at " + std::to_string(n));
    const Outcome given = halves(m, n, 1);
    expectSame(mixedWant, given, "one unit given, split at " + std::to_string(n));
    EXPECT_EQ(one.split, given.split);
    forced += one.split == Split::Again;
  }
  EXPECT_GT(forced, 0u);
}

TEST(GenerationHalves, SecondGeneratorFails) {
  // An operand stack deeper than the generator's, in the second half only: a + (a + (...)).
  Program p(mixed(300, 5));
  AstNode* e = p.id("a");
  for (int i = 0; i < 700; ++i) e = newNode(p.arena, astAdd, nullptr, p.id("a"), e);
  p.append(newNode(p.arena, astPrintStmt, nullptr, e));
  const Outcome want = plain(p);
  ASSERT_NE(want.error, "");
  for (std::size_t n : {p.declarations + 5, p.units.size() / 2}) {
    const Outcome got = halves(p, n, Generation::kSnapshots);
    expectSame(want, got, "split at " + std::to_string(n));
    EXPECT_EQ(got.split, Split::Again);
  }
  // With the deep statement alone in the second half, the first generator meets it first.
  const Outcome last = halves(p, p.units.size() - 1, Generation::kSnapshots);
  expectSame(want, last, "the deep statement alone in the second half");
  EXPECT_EQ(last.split, Split::None);
}

TEST(GenerationHalves, SecondGeneratorReports) {
  // A node of no kind the generator knows: its marker line is a note.
  Program p(mixed(200, 9));
  p.append(newNode(p.arena, 999, nullptr));
  p.append(newNode(p.arena, astPrintStmt, nullptr, p.id("b")));
  const Outcome want = plain(p);
  ASSERT_NE(want.notes, "");
  const Outcome got = halves(p, p.units.size() / 2, Generation::kSnapshots);
  expectSame(want, got, "a note in the second half");
  EXPECT_EQ(got.split, Split::Again);
}

TEST(GenerationHalves, DroppedSecondHalf) {
  const Program p(mixed(400, 13));
  const Outcome want = plain(p);
  for (std::size_t n : {p.declarations, p.units.size() / 2}) {
    const Outcome got = run(Generation::kSnapshots, [&](Generation& g) {
      UnitSink* first = g.startWithParse();
      UnitSink* second = g.startSecond();
      ASSERT_NE(second, nullptr);
      // A wrong guess at the second half: a tail of the program, from the wrong place.
      for (std::size_t i = p.units.size() / 3; i < p.units.size(); ++i) second->unit(p.units[i]);
      for (std::size_t i = 0; i < n; ++i) first->unit(p.units[i]);
      g.dropSecond();
      for (std::size_t i = n; i < p.units.size(); ++i) first->unit(p.units[i]);
      g.parsed(p.root);
    });
    expectSame(want, got, "dropped at " + std::to_string(n));
    EXPECT_EQ(got.split, Split::Dropped);
  }
  // Neither joined nor dropped when the parse ends.
  const std::size_t half = p.units.size() / 2;
  const Outcome undecided = run(Generation::kSnapshots, [&](Generation& g) {
    UnitSink* first = g.startWithParse();
    UnitSink* second = g.startSecond();
    ASSERT_NE(second, nullptr);
    for (std::size_t i = 0; i < p.units.size(); ++i) (i < half ? first : second)->unit(p.units[i]);
    g.parsed(p.root);
  });
  expectSame(want, undecided, "undecided");
  EXPECT_EQ(undecided.split, Split::Again);
}

TEST(GenerationHalves, AbandonedRunLeavesNothing) {
  // A parse that fails midway: neither generator has its queue closed.
  const Program p(mixed(2000, 17));
  TempDir dir;
  {
    OutputFiles files(dir.path.string());
    Generation g(files);
    UnitSink* first = g.startWithParse();
    UnitSink* second = g.startSecond();
    ASSERT_NE(second, nullptr);
    for (std::size_t i = 0; i < p.units.size() / 2; ++i) first->unit(p.units[i]);
    for (std::size_t i = p.units.size() / 2; i < p.units.size(); ++i) second->unit(p.units[i]);
    g.joined({p.units.begin() + static_cast<std::ptrdiff_t>(p.units.size() / 2), p.units.end()});
  }
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// The spare file's tail appended to kodikas.cod: by the kernel, or read and written where the
// kernel's copy is not to be had, whether at once or after part of the bytes.
int copyCalls = 0;
ssize_t copyNone(int, off_t*, int, std::size_t) {
  ++copyCalls;
  errno = EXDEV;
  return -1;
}
ssize_t copySome(int in, off_t* at, int out, std::size_t n) {
  if (copyCalls++ > 0) {
    errno = EINVAL;
    return -1;
  }
  return copy_file_range(in, at, out, nullptr, std::min<std::size_t>(n, 70001), 0);
}
ssize_t copyFails(int, off_t*, int, std::size_t) {
  ++copyCalls;
  errno = EIO;
  return -1;
}

TEST(SpareFile, TailAppended) {
  std::string spare;
  for (int i = 0; spare.size() < (3u << 20) + 12345; ++i) spare += std::to_string(i) + '\n';
  const std::size_t from = 777777;
  for (OutputFiles::Copy copy : {OutputFiles::Copy{}, &copyNone, &copySome, &copyFails}) {
    TempDir dir;
    copyCalls = 0;
    std::string error;
    {
      OutputFiles files(dir.path.string());
      if (copy) files.copyWith(copy);
      files.openSpare(CODE).put(spare);
      files.flushSpare();
      files.open(CODE).put("head\n");  // still in the sink: written first
      files.open(DATA);
      try {
        files.appendSpare(CODE, from);
        files.dropSpare();
        files.close(CODE);
        files.close(DATA);
        for (int i : {ARX, CODA, TELIK}) files.write(i, "");
        files.commit();
      } catch (const Fatal& f) {
        error = f.text;
      }
    }
    if (copy == &copyFails) {
      EXPECT_NE(error.find("kodikas.cod"), std::string::npos) << error;
      EXPECT_TRUE(fs::is_empty(dir.path));
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFile(dir.path / "kodikas.cod"), "head\n" + spare.substr(from));
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++names;
    EXPECT_EQ(names, 5u);
    if (copy) {
      EXPECT_GE(copyCalls, copy == &copySome ? 2 : 1);
    }
  }
}

}  // namespace
