// The same tables under real DOS: every program, linked with the run-time module into an MZ
// executable, runs in DOSBox with its standard streams on files, and must end exactly as the
// case (and, for the compiled programs, the reference evaluator) says. One DOSBox session runs
// a whole table.
#include <gtest/gtest.h>

#include <fstream>

#include "exec_cases.h"
#include "harness.h"
#include "support/files.h"
#include "support/process.h"

namespace h = i16c::harness;
namespace x = i16c::exectest;

namespace {

// Builds every case's program and runs them all in one DOSBox session.
std::vector<x::Ending> underDos(const std::vector<x::Case>& cases, std::string& failure) {
  std::vector<h::DosJob> jobs;
  for (const x::Case& c : cases) {
    h::Execution ex = x::build(I16C_COMPILER, c);
    if (ex.stage != h::Execution::Stage::Run) {
      failure = c.name + " did not build: " + ex.error + "\n" + ex.compileErr;
      return {};
    }
    h::DosJob j;
    j.exe = h::dosExecutable(ex.image);
    j.input = c.input;
    j.readOnlyOutput = c.outputFails;
    jobs.push_back(std::move(j));
  }
  h::DosBatch b = h::runDos(jobs, 120);
  if (!b.ok) {
    failure = b.error;
    return {};
  }
  std::vector<x::Ending> endings;
  for (const h::DosResult& r : b.results) {
    x::Ending e;
    e.outcome = r.divideFault ? "divide fault" : "exited";
    e.status = r.status;
    e.output = r.out;
    e.errors = r.err;
    endings.push_back(std::move(e));
  }
  return endings;
}

TEST(Dos, ExecutionTableAsWrittenAndAsTheEvaluatorSays) {
  std::vector<x::Case> cases = x::execCases(EXEC_CASES);
  ASSERT_FALSE(cases.empty());
  std::string failure;
  std::vector<x::Ending> endings = underDos(cases, failure);
  ASSERT_EQ(endings.size(), cases.size()) << failure;
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(x::compare(cases[k], endings[k]), "") << cases[k].name;
    x::Case byReference = cases[k];
    x::Ending ref = x::referenceEnding(cases[k]);
    byReference.outcome = ref.outcome;
    byReference.status = ref.status;
    byReference.output = ref.output;
    byReference.errors = ref.errors;
    EXPECT_EQ(x::compare(byReference, endings[k]), "") << cases[k].name << " (reference)";
  }
}

TEST(Dos, RuntimeModuleTable) {
  std::vector<x::Case> cases = x::runtimeCases(RUNTIME_TABLE);
  ASSERT_FALSE(cases.empty());
  std::string failure;
  std::vector<x::Ending> endings = underDos(cases, failure);
  ASSERT_EQ(endings.size(), cases.size()) << failure;
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(x::compare(cases[k], endings[k]), "") << cases[k].name;
}

// A program that never ends must not hold the tests up: the session is given up.
TEST(Dos, ASessionThatDoesNotFinishIsGivenUp) {
  h::Image img = h::assemble(h::translate(x::asmProgram({}, {"jmp main"})));
  ASSERT_TRUE(img.ok) << img.error;
  h::DosJob j;
  j.exe = h::dosExecutable(img);
  h::DosBatch b = h::runDos({j}, 2);
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.error.find("did not finish within 2 seconds"), std::string::npos) << b.error;
}

TEST(DosRunTool, PassesTheStandardStreamsThrough) {
  support::TempDir work;
  // Longer than the tool gives its DOSBox session, so the tool's own limit is the one met.
  auto runTool = [&](std::vector<std::string> args, std::string input) {
    return support::run(I16C_RUN, {.args = std::move(args),
                                   .cwd = work.path(),
                                   .in = support::Input::of(std::move(input)),
                                   .timeoutSeconds = 150});
  };
  std::ofstream(work.path() + "/prog.src")
      << "{ int a, b; read(a); read(b); print(a * b); read(a); }";
  support::RunResult r = runTool({"--dos", "prog.src"}, "-6 7\n");
  EXPECT_EQ(r.status, 3) << support::describe(r);
  EXPECT_EQ(r.out, "-42\n");
  EXPECT_EQ(r.err, "i16crt: no more input\n");

  r = runTool({"--dos", "--crlf", "prog.src"}, "3 3 3");
  EXPECT_EQ(r.status, 0) << support::describe(r);
  EXPECT_EQ(r.out, "9\r\n");
  EXPECT_EQ(r.err, "");

  std::ofstream(work.path() + "/div.src") << "{ int a; read(a); print(1); print(1 / a); }";
  r = runTool({"--dos", "div.src"}, "0");
  EXPECT_EQ(r.status, 3) << support::describe(r);
  EXPECT_EQ(r.out, "1\n");
  // No place in the source under DOS: the interrupt is all there is to go by.
  EXPECT_EQ(r.err,
            "div.src: run-time error: division by zero or a quotient too large (DOS's "
            "divide-error interrupt ended the program)\n");
}

}  // namespace
