// The hand-written programs of cases/: each compiled with i16c, run on the emulator and compared
// with the output written in the case (and with the reference evaluator, which must agree).
//
// A case file:
//   # comment lines
//   --- source      the program
//   --- input       integers for read(), optional
//   --- output      the lines print() writes, optional (empty when absent)
//   --- outcome     "divide fault" etc. when the run ends in a fault, optional
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "reference.h"

namespace h = i16c::harness;

namespace {

struct Case {
  std::string name, source, output, outcome = "exited";
  std::vector<std::int64_t> input;
};

Case load(const std::filesystem::path& file) {
  Case c;
  c.name = file.stem().string();
  std::ifstream in(file);
  std::string line, section, inputText;
  std::string* into = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("--- ", 0) == 0) {
      section = line.substr(4);
      into = section == "source"   ? &c.source
             : section == "input"  ? &inputText
             : section == "output" ? &c.output
                                   : nullptr;
      if (section == "outcome") c.outcome.clear();
      continue;
    }
    if (section.empty() && line.rfind("#", 0) == 0) continue;
    if (into)
      *into += line + "\n";
    else if (section == "outcome")
      c.outcome += line;
  }
  std::istringstream is(inputText);
  std::int64_t v;
  while (is >> v) c.input.push_back(v);
  return c;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const auto& e : std::filesystem::directory_iterator(EXEC_CASES))
    if (e.path().extension() == ".case") cases.push_back(load(e.path()));
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

std::string refOutcome(i16c::ref::Outcome::Kind k) {
  switch (k) {
    case i16c::ref::Outcome::Kind::Ok: return "exited";
    case i16c::ref::Outcome::Kind::DivideFault: return "divide fault";
    case i16c::ref::Outcome::Kind::InputExhausted: return "input exhausted";
    case i16c::ref::Outcome::Kind::CompileError: return "compile error";
    case i16c::ref::Outcome::Kind::Uninitialised: return "uninitialised read";
  }
  return "?";
}

// Test names and failure messages show the case by its file name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExecTable : public testing::TestWithParam<Case> {};

TEST_P(ExecTable, RunsAsWritten) {
  const Case& c = GetParam();
  h::Execution ex = h::compileAndRun(I16C_COMPILER, c.source, c.input);
  ASSERT_EQ(ex.stage, h::Execution::Stage::Run) << ex.error << "\n"
                                                << ex.compileErr << "\n---- joined program\n"
                                                << ex.joined;
  EXPECT_EQ(h::outcomeName(ex.result.outcome), c.outcome) << ex.result.message;
  EXPECT_EQ(ex.output, c.output) << "---- instructions\n" << ex.instructions;
  if (ex.result.outcome == h::Outcome::Exited) {
    EXPECT_EQ(ex.result.stackDepthAtExit, 0);
  }
}

TEST_P(ExecTable, ReferenceEvaluatorAgrees) {
  const Case& c = GetParam();
  i16c::ref::Outcome o = i16c::ref::evaluate(c.source, c.input);
  std::string out;
  for (auto v : o.output) out += std::to_string(v) + "\n";
  EXPECT_EQ(refOutcome(o.kind), c.outcome) << o.detail;
  EXPECT_EQ(out, c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecTable, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Programs too large to write by hand: a long statement sequence and a 10,000-term sum run
// (and compile without recursion deep enough to matter).
TEST(ExecLarge, LongStatementSequenceAndLongSum) {
  std::string seq = "{ int a; a = 0;";
  for (int i = 0; i < 5000; ++i) seq += " a = a + 1;";
  seq += " print(a); }";
  h::Execution ex = h::compileAndRun(I16C_COMPILER, seq, {});
  ASSERT_EQ(ex.stage, h::Execution::Stage::Run) << ex.error;
  EXPECT_EQ(ex.output, "5000\n");

  std::string sum = "{ int a; read(a); print(a";
  for (int i = 1; i < 10000; ++i) sum += " + a";
  sum += "); }";
  ex = h::compileAndRun(I16C_COMPILER, sum, {3});
  ASSERT_EQ(ex.stage, h::Execution::Stage::Run) << ex.error;
  EXPECT_EQ(ex.output, "30000\n");
}

}  // namespace
