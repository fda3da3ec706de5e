// The hand-written programs of cases/: each compiled with i16c, run on the emulator with the
// run-time module and compared with what the case says (and with the reference evaluator, which
// must agree); and the run-time module's own cases of runtime.table on the emulator.
#include <gtest/gtest.h>

#include "exec_cases.h"
#include "harness.h"
#include "support/files.h"

namespace h = i16c::harness;
namespace x = i16c::exectest;

namespace i16c::exectest {
// Test names and failure messages show the case by its name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
}  // namespace i16c::exectest

namespace {

// Runs a case's program on the emulator; standard output refuses writes when the case says so.
x::Ending onEmulator(const x::Case& c, h::Execution& ex) {
  x::Ending e;
  ex = x::build(I16C_COMPILER, c);
  if (ex.stage != h::Execution::Stage::Run) {
    e.outcome = "not built: " + ex.error + "\n" + ex.compileErr;
    return e;
  }
  ex.result = h::run(ex.image, h::textInput(c.input), [&](int handle, std::string_view s) {
    if (handle == 1 && c.outputFails) return false;
    (handle == 1 ? e.output : e.errors) += s;
    return true;
  });
  e.outcome = h::outcomeName(ex.result.outcome);
  e.status = ex.result.exitCode;
  return e;
}

class ExecTable : public testing::TestWithParam<x::Case> {};

TEST_P(ExecTable, RunsAsWritten) {
  const x::Case& c = GetParam();
  h::Execution ex;
  x::Ending e = onEmulator(c, ex);
  EXPECT_EQ(x::compare(c, e), "") << ex.result.message << "\n---- instructions\n"
                                  << ex.instructions;
  if (e.outcome == "exited" && e.status == 0) {
    EXPECT_EQ(ex.result.stackDepthAtExit, 0);
  }
}

TEST_P(ExecTable, ReferenceEvaluatorAgrees) {
  const x::Case& c = GetParam();
  EXPECT_EQ(x::compare(c, x::referenceEnding(c)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecTable, testing::ValuesIn(x::execCases(EXEC_CASES)),
                         [](const testing::TestParamInfo<x::Case>& i) { return i.param.name; });

class RuntimeTable : public testing::TestWithParam<x::Case> {};

TEST_P(RuntimeTable, OnTheEmulator) {
  const x::Case& c = GetParam();
  h::Execution ex;
  x::Ending e = onEmulator(c, ex);
  EXPECT_EQ(x::compare(c, e), "") << ex.result.message;
  if (e.outcome == "exited" && e.status == 0) {
    EXPECT_EQ(ex.result.stackDepthAtExit, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Module, RuntimeTable, testing::ValuesIn(x::runtimeCases(RUNTIME_TABLE)),
                         [](const testing::TestParamInfo<x::Case>& i) { return i.param.name; });

// What a table's sections become: instructions split at "|", input bytes through the reader's
// flags, lines with DOS line ends, and a refusal of what the tables do not know.
TEST(ExecCaseFile, SectionsBecomeTheCase) {
  support::TempDir dir;
  const std::string file = dir.path() + "/t.table";
  ASSERT_TRUE(support::writeFile(file,
                                 "=== note\nabout both\n"
                                 "=== run first\n=== asm\nmov ax,1 |push ax\n  nop  \n"
                                 "=== input escaped noeol\n1\\x0d\n2\n=== output\n1\n2\n"
                                 "=== errors\noops\n=== status\n3\n=== output-fails\n"
                                 "=== run second\n=== source\n{ print(1 / 0); }\n"
                                 "=== outcome\ndivide fault\n"));
  const std::vector<x::Case> cases = x::runtimeCases(file);
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].name, "first");
  EXPECT_EQ(cases[0].assembler, x::asmProgram({}, {"mov ax,1", "push ax", "nop"}));
  EXPECT_EQ(cases[0].source, "");
  EXPECT_EQ(cases[0].input, "1\r\n2");
  EXPECT_EQ(cases[0].output, "1\r\n2\r\n");
  EXPECT_EQ(cases[0].errors, "oops\r\n");
  EXPECT_EQ(cases[0].status, 3);
  EXPECT_TRUE(cases[0].outputFails);
  EXPECT_EQ(cases[0].outcome, "exited");
  EXPECT_EQ(cases[1].source, "{ print(1 / 0); }\n");
  EXPECT_EQ(cases[1].assembler, "");
  EXPECT_EQ(cases[1].outcome, "divide fault");
  EXPECT_EQ(cases[1].status, 0);
  EXPECT_FALSE(cases[1].outputFails);

  for (const char* bad : {"=== source\n{}\n=== stdout\n", "=== source listing\n{}\n",
                          "=== source\n{}\n=== source\n{}\n"}) {
    ASSERT_TRUE(support::writeFile(file, bad));
    EXPECT_THROW(x::runtimeCases(file), std::runtime_error) << bad;
  }
}

// Programs too large to write by hand: a long statement sequence and a 10,000-term sum run
// (and compile without recursion deep enough to matter).
TEST(ExecLarge, LongStatementSequenceAndLongSum) {
  std::string seq = "{ int a; a = 0;";
  for (int i = 0; i < 5000; ++i) seq += " a = a + 1;";
  seq += " print(a); }";
  h::Execution ex = h::compileAndRun(I16C_COMPILER, seq, std::string());
  ASSERT_EQ(ex.stage, h::Execution::Stage::Run) << ex.error;
  EXPECT_EQ(ex.output, "5000\r\n");

  std::string sum = "{ int a; read(a); print(a";
  for (int i = 1; i < 10000; ++i) sum += " + a";
  sum += "); }";
  ex = h::compileAndRun(I16C_COMPILER, sum, std::vector<std::int64_t>{3});
  ASSERT_EQ(ex.stage, h::Execution::Stage::Run) << ex.error;
  EXPECT_EQ(ex.output, "30000\r\n");
}

}  // namespace
