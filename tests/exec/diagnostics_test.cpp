// The messages, warnings and statuses of i16c-run and i16c-join, from diagnostics.table, run
// through the real commands.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_file.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace {

using support::kNobody;

// One row of the table. The initialisers are what a row gets when it leaves a section out:
// i16c-run with the single argument prog.src. hasSource tells a row with an empty source from a
// row with none; the second gets no prog.src at all.
struct Diag {
  std::string name;
  int line = 0;
  std::string tool = I16C_RUN;
  bool hasSource = false;
  std::string source;
  std::vector<std::string> args{"prog.src"};
  std::string input;
  std::string out, err;
  bool outStart = false, errStart = false;
  int status = 0;
  bool unreadable = false;
};

// A final newline ends the last line and does not start another, while an empty line in between is
// kept: "a\n\nb\n" gives "a", "", "b". Empty text gives no elements, so an empty args section
// means a command with no arguments.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    v.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return v;
}

// Any mistake in the table throws with the path, so a misspelled section stops the whole run and
// is not quietly ignored.
std::vector<Diag> readTable(const std::string& path) {
  support::CaseFile file;
  std::string error;
  if (!support::readCaseFile(path, file, error)) throw std::runtime_error(path + ": " + error);
  const std::set<std::string> known = {"note",   "source", "args",   "tool",      "input",
                                       "stdout", "stderr", "status", "unreadable"};
  std::vector<Diag> cases;
  for (const support::CaseRun& run : file.runs) {
    Diag d;
    d.name = run.name;
    d.line = run.line;
    for (const auto& [name, section] : run.sections) {
      const bool streams = name == "stdout" || name == "stderr";
      // Only stdout and stderr may carry a flag, at most one, and it has to be "start". So
      // "stdout" with "start" passes, while "args" with "start" or "stdout" with two flags throws.
      if (!known.count(name) || section.flags.size() > (streams ? 1u : 0u) ||
          (!section.flags.empty() && section.flags[0] != "start"))
        throw std::runtime_error(path + ":" + std::to_string(section.line) + ": section " + name +
                                 " is not one this table has, or not with these flags");
    }
    // The status must be written out even when it is 0, although Diag has a default for it.
    if (!run.has("status"))
      throw std::runtime_error(path + ":" + std::to_string(run.line) + ": no status");
    d.hasSource = run.has("source");
    d.source = run.text("source");
    if (run.has("args")) d.args = lines(run.text("args"));
    // Only an argument that is exactly @i16c is replaced; the same letters inside a longer
    // argument stay as they are.
    for (std::string& a : d.args)
      if (a == "@i16c") a = I16C_COMPILER;
    // The section's text still has its newline, hence the "\n" in the comparison. An absent
    // section leaves i16c-run in place, and a present one with any other text, even empty, throws.
    if (run.text("tool") == "i16c-join\n")
      d.tool = I16C_JOIN;
    else if (run.has("tool"))
      throw std::runtime_error(path + ":" + std::to_string(run.line) + ": unknown tool");
    d.input = run.text("input");
    d.out = run.text("stdout");
    d.err = run.text("stderr");
    // at() throws for a section that is absent, so has() is asked first.
    d.outStart = run.has("stdout") && run.sections.at("stdout").has("start");
    d.errStart = run.has("stderr") && run.sections.at("stderr").has("start");
    // stoi stops at the newline after the number, and throws when the text does not begin with
    // one.
    d.status = std::stoi(run.text("status"));
    d.unreadable = run.has("unreadable");
    cases.push_back(std::move(d));
  }
  return cases;
}

// Empty when `actual` is `expected`, or begins with it when only the start is given.
std::string mismatch(const char* stream, const std::string& expected, bool start,
                     const std::string& actual) {
  // rfind from position 0 can only match at the very beginning, which makes it a prefix test that
  // does not search the rest. With start set, an empty expected text accepts any output.
  if (start ? actual.rfind(expected, 0) == 0 : actual == expected) return "";
  return std::string(stream) + (start ? " does not start as expected: " : " differs: ") +
         support::firstDifference(expected, actual) + "\n---- " + stream + "\n" +
         support::visible(actual, 2000) + "\n";
}

}  // namespace

namespace {
// gtest finds this by argument lookup and shows the row's name in its messages in place of the
// bytes of the struct.
void PrintTo(const Diag& d, std::ostream* os) {
  *os << d.name;
}

class Diagnostics : public testing::TestWithParam<Diag> {};

// Once as i16c-run compiles by default, once with the compiler's phases one after the other:
// the map from instructions to statements is built on both paths.
TEST_P(Diagnostics, AsTheTableSays) {
  const Diag& d = GetParam();
  // The same string goes into the environment and into the trace, so a failure says which of the
  // two passes it belongs to.
  for (const char* path : {"I16C_ORDERED", "I16C_ORDERED=1"}) {
    SCOPED_TRACE(path);
    // Fresh directories for each pass, so that the check for leftovers below sees only what this
    // pass made.
    support::TempDir work, tmp;
    ASSERT_TRUE(work.ok() && tmp.ok());
    if (d.hasSource) {
      ASSERT_TRUE(support::writeFile(work.path() + "/prog.src", d.source));
    }
    // TMPDIR points into tmp, so that temporary files land where they can be looked for
    // afterwards.
    support::RunOptions opt{.args = d.args,
                            .cwd = work.path(),
                            .env = {"TMPDIR=" + tmp.path(), path},
                            .in = support::Input::of(d.input)};
    std::string program = d.tool;
    support::TempDir bin;
    // fs::permissions throws when the file does not exist, so a row with unreadable needs a source
    // too.
    if (d.unreadable) {
      fs::permissions(work.path() + "/prog.src", fs::perms::none);
      if (geteuid() == 0) {
        // Root reads any file: the tool runs as nobody, from a copy that nobody can reach.
        opt.runAs = kNobody;
        program = support::reachableCopy(d.tool, bin);
        ASSERT_FALSE(program.empty());
        // The other user has to enter and write to both directories; prog.src keeps its empty
        // permissions, which is what the row tests.
        fs::permissions(work.path(), fs::perms(0777));
        fs::permissions(tmp.path(), fs::perms(0777));
      }
    }
    const support::RunResult r = support::run(program, opt);
    ASSERT_TRUE(r.exited) << d.name << ": " << support::describe(r) << "\n" << r.err;
    EXPECT_EQ(r.status, d.status) << d.name << "\n---- stderr\n" << r.err;
    EXPECT_EQ(mismatch("stdout", d.out, d.outStart, r.out), "") << d.name;
    EXPECT_EQ(mismatch("stderr", d.err, d.errStart, r.err), "") << d.name;
    // i16c-run must clean up after itself on failures too: nothing beside prog.src in the working
    // directory, nothing in tmp. Names are collected first so that a failure lists them.
    if (d.tool == I16C_RUN) {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(work.path()))
        if (e.path().filename() != "prog.src") left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{}) << d.name;
      EXPECT_TRUE(fs::is_empty(tmp.path())) << d.name;
    }
  }
}

// gtest reads the table while it registers the tests, before any of them runs. Row names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, testing::ValuesIn(readTable(DIAGNOSTICS_TABLE)),
                         [](const testing::TestParamInfo<Diag>& i) { return i.param.name; });

// A program whose expression is nested deep enough to overflow the stack that .stack gives
// it: the fault is put down to the statement being evaluated.
TEST(DiagnosticsLarge, AStackOverflowNamesItsStatement) {
  // Each round puts the previous text into the right operand, so the left products have to be kept
  // until the innermost a is reached. Two rounds give (a * a) - ((a * a) - (a)).
  std::string e = "a";
  for (int i = 0; i < 140; ++i) e = "(a * a) - (" + e + ")";
  support::TempDir work, tmp;
  ASSERT_TRUE(support::writeFile(work.path() + "/deep.src",
                                 "{ int a;\n  read(a);\n  print(" + e + ");\n}\n"));
  const support::RunResult r = support::run(I16C_RUN, {.args = {"deep.src"},
                                                       .cwd = work.path(),
                                                       .env = {"TMPDIR=" + tmp.path()},
                                                       .in = support::Input::of("2")});
  EXPECT_EQ(r.status, 3) << support::describe(r);
  EXPECT_EQ(r.out, "");
  // The print statement stands on the third line after two spaces, hence 3:3.
  EXPECT_EQ(r.err, "deep.src:3:3: run-time error: stack overflow\n");
}

}  // namespace
