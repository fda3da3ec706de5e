// i16c-run and i16c-join as their users run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "support/files.h"
#include "support/process.h"

namespace h = i16c::harness;

namespace {

// Keeps the tool's two possible places for files apart, so a test can tell that neither holds
// anything left behind.
struct Tool {
  support::TempDir work, tmp;  // the current directory, and TMPDIR for the tool
  support::RunResult run(const std::string& source, const std::string& input,
                         std::vector<std::string> options = {}) {
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before the tool starts. A second run in the same test overwrites it.
    std::ofstream(work.path() + "/prog.src") << source;
    // The name is relative to the working directory, which is why the expected messages begin with
    // plain "prog.src:".
    options.push_back("prog.src");
    return support::run(I16C_RUN, {.args = options,
                                   .cwd = work.path(),
                                   .env = {"TMPDIR=" + tmp.path()},
                                   .in = support::Input::of(input)});
  }
  // Only the source the test wrote is left in the current directory, nothing in TMPDIR.
  void expectNoFilesLeft() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"prog.src"});
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
};

// The results are 7 - (-3) = 10 and 7 * -3 = -21, one to a line, with nothing on the error stream.
TEST(RunTool, RunsAProgramOnItsStandardStreams) {
  Tool t;
  support::RunResult r =
      t.run("{ int a, b; read(a); read(b); print(a - b); print(a * b); }", "7\n-3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10\n-21\n");
  EXPECT_EQ(r.err, "");
  t.expectNoFilesLeft();
}

// Listings go to the error stream, so standard output still holds just what the program printed.
TEST(RunTool, ShowsTheListingOnlyWhenAsked) {
  Tool t;
  support::RunResult r = t.run("{ print(1); }", "", {"--listing", "--asm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_NE(r.err.find("astProgram"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("call _PrintInt"), std::string::npos) << r.err;
  t.expectNoFilesLeft();
}

// A program that does not compile ends with status 1; faults while running give 3 in the tests
// below. Column 14 is the minus sign.
TEST(RunTool, EndsWithTheCompilersStatusWhenItFails) {
  Tool t;
  support::RunResult r = t.run("{ int a; a = -1; }", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "prog.src:1:14: error: syntax error at '-'\n");

  // With the listing asked for, it comes first, as far as the compiler read.
  r = t.run("{ int a;\n  a = 5 / 0; }", "", {"--listing"});
  EXPECT_EQ(r.status, 1);
  // The listing breaks off after the 0 at column 11, where the error is found, so the rest of that
  // line is absent.
  EXPECT_EQ(r.err, "---- listing\n{ int a;\n  a = 5 / 0\nprog.src:2:11: error: division by zero\n");
  t.expectNoFilesLeft();
}

// Messages about a fault in the program carry a source position; those of the run-time module
// start with its own name and have none.
TEST(RunTool, ReportsARunTimeFaultAndTheModulesErrors) {
  Tool t;
  support::RunResult r = t.run("{ int a; read(a); print(a); print(10 / a); }", "0");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "0\n");
  // Column 29 is where the print statement starts, not the division inside it. The 0 printed
  // earlier still reaches standard output.
  EXPECT_EQ(r.err, "prog.src:1:29: run-time error: division by zero\n");

  r = t.run("{ int a; read(a); read(a); }", "5");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "i16crt: no more input\n");

  r = t.run("{ int a; read(a); }", "five");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "i16crt: not a number\n");
  t.expectNoFilesLeft();
}

// The input's line end is CR LF too and must not spoil the number. The option affects both
// streams, so the module's error message also ends in CR LF.
TEST(RunTool, KeepsTheProgramsLineEndsWhenAsked) {
  Tool t;
  support::RunResult r = t.run("{ int a; read(a); print(a); read(a); }", "-4\r\n", {"--crlf"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "-4\r\n");
  EXPECT_EQ(r.err, "i16crt: no more input\r\n");
  t.expectNoFilesLeft();
}

// The translated module is shown on the error stream along with the program. In NASM a leading $
// marks a word as a plain name.
TEST(RunTool, ShowsTheModuleInTheTranslation) {
  Tool t;
  support::RunResult r = t.run("{ print(1); }", "", {"--nasm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_NE(r.err.find("; ---- i16crt.asm"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("$_PrintInt:"), std::string::npos) << r.err;
}

// The compiler leaves its pieces in its working directory. The join tool first finds them there
// without arguments, and later through a directory given as its argument.
TEST(JoinTool, JoinsTheCompilersFilesAndNamesAMissingOne) {
  support::TempDir dir;
  support::RunResult c = support::run(
      I16C_COMPILER, {.cwd = dir.path(), .in = support::Input::of("{ int x; print(x = 2); }")});
  // Without the compiler's pieces the rest of the test means nothing, so a failure here ends it.
  ASSERT_EQ(c.status, 0) << support::describe(c);
  support::RunResult j = support::run(I16C_JOIN, {.cwd = dir.path(), .in = support::Input::of("")});
  EXPECT_EQ(j.status, 0);
  std::string error;
  EXPECT_EQ(j.out, *h::joinPieces(dir.path(), error));
  // Searching backwards from position 0 can match only at the very start, so this tests how the
  // text begins.
  EXPECT_EQ(j.out.rfind("      .model small\n", 0), 0u);
  EXPECT_NE(j.out.find("_x sword ? \n"), std::string::npos);

  std::filesystem::remove(dir.path() + "/telik.cod");
  j = support::run(I16C_JOIN, {.args = {dir.path()}, .in = support::Input::of("")});
  EXPECT_EQ(j.status, 1);
  // With a piece missing, nothing is written, not even the pieces that are there.
  EXPECT_EQ(j.out, "");
  EXPECT_NE(j.err.find("telik.cod"), std::string::npos) << j.err;
}

// Output that no one reads is a failed write, reported with a status, not a death by SIGPIPE.
TEST(RunTool, OutputIntoAClosedPipeIsAFailedWrite) {
  // Uses the two directories but starts the tool itself, because run offers no way to replace the
  // output.
  Tool t;
  std::ofstream(t.work.path() + "/prog.src") << "{ print(1); print(2); }";
  support::RunResult r = support::run(I16C_RUN, {.args = {"prog.src"},
                                                 .cwd = t.work.path(),
                                                 .env = {"TMPDIR=" + t.tmp.path()},
                                                 .in = support::Input::of(""),
                                                 .out = support::Output::unreadPipe()});
  // Tells a normal exit from death by a signal, so the status below is one the tool chose.
  EXPECT_TRUE(r.exited) << support::describe(r);
  EXPECT_EQ(r.status, 3) << support::describe(r);
  EXPECT_EQ(r.err, "i16crt: cannot write output\n");

  // Compiles in the same directory to give the join tool its pieces. It must report a failed write
  // as well, with its own status, 1.
  support::RunResult c = support::run(
      I16C_COMPILER, {.cwd = t.work.path(), .in = support::Input::of("{ print(1); }")});
  ASSERT_EQ(c.status, 0) << support::describe(c);
  support::RunResult j = support::run(
      I16C_JOIN,
      {.cwd = t.work.path(), .in = support::Input::of(""), .out = support::Output::unreadPipe()});
  EXPECT_TRUE(j.exited) << support::describe(j);
  EXPECT_EQ(j.status, 1) << support::describe(j);
  EXPECT_EQ(j.err, "i16c-join: cannot write standard output\n");
}

}  // namespace
