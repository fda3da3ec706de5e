// The command line where a case file cannot set it up: a FILE large enough to be read ahead,
// against the same bytes on standard input; a FILE that cannot be read; nesting too deep; and
// the graph of --dot, checked against the dump and drawn by Graphviz.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/framing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

const std::string kI16c = I16C_BINARY;

// Runs i16c under `opt` so that file permissions hold: root reads and writes anything, so as
// root it runs as nobody, from a copy that nobody can reach.
support::RunResult runUnprivileged(support::RunOptions opt) {
  std::string program = kI16c;
  support::TempDir bin;
  if (geteuid() == 0) {
    opt.runAs = support::kNobody;
    program = support::reachableCopy(kI16c, bin);
    if (program.empty()) {
      ADD_FAILURE() << "no copy of " << kI16c << " that nobody can reach";
      return {};
    }
  }
  return support::run(program, opt);
}

struct Outcome {
  support::RunResult result;
  std::vector<std::string> files;  // the five, in order; "" where missing
  std::vector<std::string> others;
};

// Runs i16c in a fresh directory: the source as FILE (`asFile`) or on standard input.
Outcome compile(const std::string& source, std::vector<std::string> args, bool asFile,
                bool ordered) {
  support::TempDir in, work;
  EXPECT_TRUE(in.ok() && work.ok());
  const std::string path = in.path() + "/prog.src";
  EXPECT_TRUE(support::writeFile(path, source));
  support::RunOptions opt;
  opt.cwd = work.path();
  opt.env.push_back(ordered ? "I16C_ORDERED=1" : "I16C_ORDERED");
  if (asFile)
    args.push_back(path);
  else
    opt.in = support::Input::file(path);
  opt.args = args;
  Outcome o;
  o.result = support::run(kI16c, opt);
  for (const char* f : support::kFiles) {
    std::string text;
    o.files.push_back(support::readFile(work.path() + "/" + f, text) ? text : "(missing)");
  }
  return o;
}

// Where the byte at `offset` lies: LINE:COLUMN, counted afresh from the start.
std::string placeOf(const std::string& s, std::size_t offset) {
  const auto line = std::count(s.begin(), s.begin() + static_cast<long>(offset), '\n') + 1;
  const std::size_t start = s.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t column = start == std::string::npos ? offset + 1 : offset - start;
  return std::to_string(line) + ":" + std::to_string(column);
}

// About 3 MB: lines of statements of many lengths, a run of white space far longer than a
// block read ahead, tabs and carriage returns, and, near the end, `tail`.
std::string largeProgram(const std::string& tail) {
  std::string s = "{ int a, bb, ccc;\n";
  const std::string lines[] = {
      "  a = a + 1;",
      "\tbb = (a * 3) % 7 - ccc;\r",
      "{ ccc = bb / 5; print(ccc); }",
      "  ;",
  };
  for (std::size_t i = 0; s.size() < 1500000; ++i) {
    s += lines[i % 4];
    s += std::string(i % 71, ' ');
    s += '\n';
  }
  s += std::string(700000, '\n');
  s += std::string(300000, ' ');
  for (std::size_t i = 0; s.size() < 3000000; ++i) {
    s += lines[i % 4];
    s += '\n';
  }
  return s + tail + "\n}\n";
}

// The listing of a large FILE is the listing of the same bytes on standard input (a closing
// brace too many ends the run after it, before a dump of that many statements); the files of
// the program without it are the same, and those of the run with -q.
TEST(LargeFile, ListingAndFilesAsOnStandardInput) {
  const std::string source = largeProgram("  a = 1;");
  for (bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "ordered" : "default path");
    const Outcome file = compile(source + "}", {}, true, ordered);
    const Outcome in = compile(source + "}", {}, false, ordered);
    ASSERT_TRUE(file.result.exited) << support::describe(file.result);
    EXPECT_EQ(file.result.status, 1);
    EXPECT_EQ(in.result.status, 1);
    EXPECT_EQ(file.result.err, "syntax error\n");
    EXPECT_EQ(in.result.err, file.result.err);
    EXPECT_TRUE(file.result.out == source + "}")
        << support::firstDifference(source + "}", file.result.out);
    EXPECT_TRUE(in.result.out == file.result.out);

    const Outcome quiet = compile(source, {"-q"}, true, ordered);
    const Outcome quietIn = compile(source, {"-q"}, false, ordered);
    EXPECT_EQ(quiet.result.status, 0);
    EXPECT_EQ(quiet.result.out, "");
    EXPECT_EQ(quiet.result.err, "");
    EXPECT_NE(quiet.files[3], "(missing)");
    EXPECT_TRUE(quiet.files == quietIn.files);
  }
}

// The places of warnings and of the error near the end of a large input, counted across the
// blocks read ahead, the run of white space longer than a block and the lexemes carried from
// one block into the next.
TEST(LargeFile, PlacesNearTheEnd) {
  const std::string source = largeProgram("  a = 1 @ + bb;\n\t#\n  ccc = nope;");
  const std::size_t at = source.find('@'), hash = source.find('#'), nope = source.find("nope");
  const std::string expected =
      placeOf(source, at) + ": warning: unknown character '@' ignored\n" +
      "NAME:" + placeOf(source, hash) + ": warning: unknown character '#' ignored\n" +
      "NAME:" + placeOf(source, nope) + ": error: 'nope' is not declared\n";
  for (bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "ordered" : "default path");
    const Outcome file = compile(source, {"-q"}, true, ordered);
    const Outcome in = compile(source, {"-q"}, false, ordered);
    std::string named = expected;
    // The FILE is named as given: the path of the source.
    const std::string path = file.result.err.substr(0, file.result.err.find(':'));
    EXPECT_TRUE(path.ends_with("/prog.src")) << file.result.err;
    for (std::size_t p; (p = named.find("NAME")) != std::string::npos;) named.replace(p, 4, path);
    EXPECT_EQ(file.result.err, path + ":" + named);
    std::string fromStdin = expected;
    for (std::size_t p; (p = fromStdin.find("NAME")) != std::string::npos;)
      fromStdin.replace(p, 4, "<stdin>");
    EXPECT_EQ(in.result.err, "<stdin>:" + fromStdin);
    EXPECT_EQ(file.result.status, 1);
    EXPECT_EQ(in.result.status, 1);
    EXPECT_EQ(file.result.out, "");
    for (const std::string& f : file.files) EXPECT_EQ(f, "(missing)");
  }
}

TEST(CommandLine, UnreadableFile) {
  support::TempDir work;
  ASSERT_TRUE(work.ok());
  ASSERT_EQ(chmod(work.path().c_str(), 0777), 0);
  const std::string path = work.path() + "/secret.src";
  ASSERT_TRUE(support::writeFile(path, "{ int a; }"));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  support::RunOptions opt;
  opt.cwd = work.path();
  opt.args = {"-q", "secret.src"};
  const support::RunResult r = runUnprivileged(opt);
  ASSERT_TRUE(r.exited) << support::describe(r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "i16c: cannot open secret.src: Permission denied\n");
  for (const char* f : support::kFiles) EXPECT_NE(access((work.path() + "/" + f).c_str(), F_OK), 0);
}

// Errors that lie nowhere in the source keep their one line under -q: a directory that takes no
// file, and a standard output that takes no help text.
TEST(CommandLine, CannotWriteQuiet) {
  support::TempDir work;
  ASSERT_TRUE(work.ok());
  ASSERT_TRUE(support::writeFile(work.path() + "/prog.src", "{ int a; a = 1; }"));
  ASSERT_EQ(chmod(work.path().c_str(), 0555), 0);
  for (bool ordered : {false, true}) {
    support::RunOptions opt;
    opt.cwd = work.path();
    opt.args = {"-q", "prog.src"};
    opt.env.push_back(ordered ? "I16C_ORDERED=1" : "I16C_ORDERED");
    const support::RunResult r = runUnprivileged(opt);
    ASSERT_TRUE(r.exited) << support::describe(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("i16c: cannot write ") &&
                r.err.ends_with(": Permission denied\n") &&
                std::count(r.err.begin(), r.err.end(), '\n') == 1)
        << r.err;
  }
  ASSERT_EQ(chmod(work.path().c_str(), 0700), 0);

  support::RunOptions opt;
  opt.args = {"--help"};
  opt.out = support::Output::devFull();
  const support::RunResult r = support::run(kI16c, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "i16c: cannot write standard output: No space left on device\n");
}

// However little memory there is, -q keeps standard output empty and an error is one line:
// memory runs out nowhere in the source. (The sanitizers reserve far more address space than
// these limits allow.)
TEST(CommandLine, OutOfMemoryQuiet) {
#ifdef I16C_SANITIZE
  GTEST_SKIP() << "address-space limits do not work with the sanitizers";
#endif
  std::string source = "{ int a;\nprint(a";
  for (int i = 0; i < 20000; ++i) source += "+a";
  source += ");\n}\n";
  support::TempDir in;
  ASSERT_TRUE(in.ok());
  ASSERT_TRUE(support::writeFile(in.path() + "/prog.src", source));
  int failed = 0;
  for (int mib = 6; mib <= 48; mib += 3) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    support::TempDir work;
    support::RunOptions opt;
    opt.cwd = work.path();
    opt.args = {"-q", in.path() + "/prog.src"};
    opt.addressSpaceMiB = mib;
    const support::RunResult r = support::run(kI16c, opt);
    ASSERT_TRUE(r.exited) << support::describe(r);
    EXPECT_EQ(r.out, "");
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      ++failed;
      EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status;
      EXPECT_EQ(r.err, "i16c: out of memory\n");
    }
  }
  EXPECT_GT(failed, 0);  // the limits reach low enough to matter
}

// Parentheses nested deeper than the parser's stack: the classic message, and under -q the
// place of the parenthesis the parser stopped at.
TEST(CommandLine, NestingTooDeep) {
  const std::string source =
      "{ int a;\n  a = " + std::string(700, '(') + "a" + std::string(700, ')') + ";\n}\n";
  const Outcome classic = compile(source, {}, true, false);
  EXPECT_EQ(classic.result.status, 1);
  EXPECT_EQ(classic.result.err, "yacc stack overflow\n");
  const Outcome quiet = compile(source, {"-q"}, false, false);
  EXPECT_EQ(quiet.result.status, 1);
  unsigned long column = 0;
  int used = 0;
  ASSERT_EQ(std::sscanf(quiet.result.err.c_str(), "<stdin>:2:%lu: error: nesting too deep\n%n",
                        &column, &used),
            1)
      << quiet.result.err;
  EXPECT_EQ(static_cast<std::size_t>(used), quiet.result.err.size()) << quiet.result.err;
  ASSERT_GE(column, 7u);
  EXPECT_EQ(source[source.find('\n') + column], '(');
  // Where the listing stopped is where the place points.
  EXPECT_EQ(classic.result.out.size(), source.find('\n') + column + 1);
}

// A node of the graph: its id and label; an edge: two ids.
struct Graph {
  std::vector<std::string> labels;  // by id, from 1
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  std::string problem;
};

Graph readGraph(const std::string& dot) {
  Graph g;
  std::size_t at = dot.find('\n', dot.find("node [")) + 1;
  while (at < dot.size()) {
    const std::size_t end = dot.find('\n', at);
    const std::string line = dot.substr(at, end - at);
    at = end + 1;
    std::size_t id = 0, to = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "  n%zu [label=\"%n", &id, &used) == 1 && used > 0 &&
        line.size() >= static_cast<std::size_t>(used) + 3 &&
        line.compare(line.size() - 3, 3, "\"];") == 0) {
      const std::string label = line.substr(static_cast<std::size_t>(used),
                                            line.size() - 3 - static_cast<std::size_t>(used));
      if (label.find_first_of("\"\\") != std::string::npos) g.problem = "escape in " + line;
      if (id != g.labels.size() + 1) g.problem = "ids out of order at " + line;
      g.labels.push_back(label);
    } else if (std::sscanf(line.c_str(), "  n%zu -> n%zu;%n", &id, &to, &used) == 2 &&
               static_cast<std::size_t>(used) == line.size()) {
      g.edges.emplace_back(id, to);
    } else if (line != "}") {
      g.problem = "not a node, an edge or the end: " + line;
    }
  }
  return g;
}

// The graph has the dump's nodes in the dump's order, each with an edge from the node the dump
// puts it under, the edges from one parent in the order of its children.
TEST(Dot, SameTreeAsTheDump) {
  std::string source = "{ int a, b9, c;\n";
  for (int i = 0; i < 400; ++i)
    source +=
        "  a = (b9 - " + std::to_string(i) + ") * c % 7 <> (c = a / 3);\n  print(a); read(c);\n";
  source += "}\n";
  const Outcome dump = compile(source, {"-q"}, true, false);
  const Outcome plain = compile(source, {}, true, false);
  const Outcome dot = compile(source, {"-q", "--dot"}, true, false);
  ASSERT_EQ(plain.result.status, 0);
  ASSERT_EQ(dot.result.status, 0);
  EXPECT_TRUE(dot.files == plain.files);
  EXPECT_EQ(dump.result.out, "");
  ASSERT_EQ(dot.result.out.rfind("digraph tree {\n  ordering=out;\n", 0), 0u);
  const Graph g = readGraph(dot.result.out);
  EXPECT_EQ(g.problem, "");

  const std::string tree = plain.result.out.substr(source.size());
  std::vector<std::size_t> parent, path;  // by the dump's line, from 1; 0 for the root
  std::vector<std::string> labels;
  std::size_t at = 0;
  while (at < tree.size()) {
    const std::size_t end = tree.find('\n', at);
    const std::string line = tree.substr(at, end - at);
    const std::size_t depth = line.find_first_not_of(' ') / 3;
    labels.push_back(line.substr(depth * 3));
    path.resize(depth);
    parent.push_back(depth == 0 ? 0 : path.back());
    path.push_back(labels.size());
    at = end + 1;
  }
  EXPECT_TRUE(g.labels == labels);
  ASSERT_EQ(g.edges.size(), labels.size() - 1);
  for (const auto& [from, to] : g.edges) {
    ASSERT_LE(to, parent.size());
    EXPECT_EQ(from, parent[to - 1]) << "node " << to;
  }
}

TEST(Dot, GraphvizDrawsIt) {
  const Outcome dot = compile("{ int a, b;\n  read(a);\n  b = a * 2 + 1;\n  print(b);\n}\n",
                              {"-q", "--dot"}, true, false);
  ASSERT_EQ(dot.result.status, 0);
  support::RunOptions opt;
  opt.args = {"-Tsvg"};
  opt.in = support::Input::of(dot.result.out);
  const support::RunResult svg = support::run("/usr/bin/dot", opt);
  ASSERT_TRUE(svg.failure.empty())
      << svg.failure << " (install Graphviz: apt-get install graphviz)";
  ASSERT_TRUE(svg.exited && svg.status == 0) << support::describe(svg) << "\n" << svg.err;
  EXPECT_EQ(svg.err, "");
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = svg.out.find(what, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  const Graph g = readGraph(dot.result.out);
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  EXPECT_EQ(count("class=\"node\""), g.labels.size());
  EXPECT_EQ(count("class=\"edge\""), g.edges.size());
  EXPECT_NE(svg.out.find(">astId=b<"), std::string::npos);
  EXPECT_NE(svg.out.find(">astDecimConst=2<"), std::string::npos);
}

}  // namespace
