/*
 * Turns case files into Case values, builds their programs and judges how a run ended. Both table
 * readers go through read() and caseOf(), which throw on anything they do not know, so a bad table
 * cannot pass as an empty or weaker test. build() takes either the compiler's way or the
 * hand-written one, and referenceEnding() puts the evaluator's result into the same Ending form
 * that a real run gives, so that compare() can judge either. Expected text is held with CR LF line
 * ends from the moment it is read, because compare() works byte for byte.
 */
#include "exec_cases.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "reference.h"
#include "support/case_file.h"
#include "support/framing.h"

namespace i16c::exectest {

namespace h = i16c::harness;

// A CR already in the text is kept, so callers pass text with bare LFs: "9\n" becomes the three
// bytes 9, CR, LF, but "9\r\n" would get a second CR.
std::string dosLines(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

// Reading stops without an error at the first thing that is not an integer or does not fit 64
// bits: "3 x 4" gives only 3.
std::vector<std::int64_t> integers(const std::string& text) {
  std::istringstream is(text);
  std::vector<std::int64_t> v;
  std::int64_t x;
  while (is >> x) v.push_back(x);
  return v;
}

std::string asmProgram(const std::vector<std::string>& vars, const std::vector<std::string>& code,
                       const std::string& extraExtern) {
  // Both pieces of framing get the same answer, so that the data part and the start of main agree
  // on whether there are variables.
  const bool data = !vars.empty();
  std::string s = support::framing("arx.cod", data);
  for (const auto& v : vars) s += "_" + v + " sword ? \n";
  std::string coda = support::framing("coda.cod", data);
  // When the framing has no "main proc" line, find gives npos and insert throws out_of_range, even
  // with nothing to insert.
  coda.insert(coda.find("main proc\n"), extraExtern);  // beside the module's two
  s += coda;
  for (const auto& c : code) s += "      " + c + "\n";
  return s + support::kTelik;
}

namespace {

// Takes off spaces only; a tab stays.
std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The instructions of an asm section: one or more to a line, with "|" between them.
std::vector<std::string> instructions(const std::string& text) {
  // "mov ax, 1 | ret" gives two instructions and an empty line gives none. A bar at the end of a
  // line adds nothing, but one at the start adds an empty instruction.
  std::vector<std::string> code;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string_view v = line;
    while (!v.empty()) {
      const std::size_t bar = v.find('|');
      code.push_back(trimmed(v.substr(0, bar)));
      v = bar == std::string_view::npos ? std::string_view{} : v.substr(bar + 1);
    }
  }
  return code;
}

// The caller supplies the name, since the two tables name their runs differently. Sections and
// flags are checked before any value is taken.
Case caseOf(const support::CaseRun& run, std::string name, const std::string& file) {
  static const std::set<std::string> kSections = {
      "note", "source", "asm", "input", "output", "errors", "status", "outcome", "output-fails"};
  for (const auto& [section, s] : run.sections) {
    const std::string where = file + ":" + std::to_string(s.line) + ": ";
    if (!kSections.count(section)) throw std::runtime_error(where + "unknown section " + section);
    if (!s.flags.empty()) throw std::runtime_error(where + "unknown flag " + s.flags.front());
  }
  Case c;
  c.name = std::move(name);
  c.source = run.text("source");
  // When a case has an asm section, build() uses it and leaves the source aside.
  if (run.has("asm")) c.assembler = asmProgram({}, instructions(run.text("asm")));
  c.input = run.text("input");
  c.output = dosLines(run.text("output"));
  c.errors = dosLines(run.text("errors"));
  // An absent or empty section keeps the default of Case, here status 0.
  if (const std::string& status = run.text("status"); !status.empty()) c.status = std::stoi(status);
  // compare() needs the outcome to match exactly, so the newline after "divide fault" is cut off.
  if (const std::string& outcome = run.text("outcome"); !outcome.empty())
    c.outcome = outcome.substr(0, outcome.find('\n'));
  c.outputFails = run.has("output-fails");
  return c;
}

support::CaseFile read(const std::string& file) {
  support::CaseFile f;
  std::string error;
  if (!support::readCaseFile(file, f, error)) throw std::runtime_error(file + ": " + error);
  return f;
}

}  // namespace

std::vector<Case> execCases(const std::string& dir) {
  std::vector<Case> cases;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".case") continue;
    const std::string stem = e.path().stem().string();
    // The loop refers to a member of the temporary that read() returns, which keeps the whole
    // CaseFile alive until the loop ends. A run "zero" in div.case is named div_zero.
    for (const support::CaseRun& run : read(e.path().string()).runs)
      cases.push_back(caseOf(run, run.name.empty() ? stem : stem + "_" + run.name, e.path()));
  }
  // A directory is listed in no fixed order; sorting makes the order of the tests the same
  // everywhere.
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

std::vector<Case> runtimeCases(const std::string& file) {
  std::vector<Case> cases;
  for (const support::CaseRun& run : read(file).runs) cases.push_back(caseOf(run, run.name, file));
  return cases;
}

// The stage is set before each step is tried, so a failed result names the step that failed. Stage
// Run with a hand-written program means that both steps succeeded and image can be used.
h::Execution build(const std::string& compiler, const Case& c) {
  if (c.assembler.empty()) return h::compileOnly(compiler, c.source);
  h::Execution ex;
  ex.stage = h::Execution::Stage::Translate;
  ex.joined = c.assembler;
  h::Translation t = h::translate(c.assembler);
  if (!t.ok) {
    ex.error = t.error;
    return ex;
  }
  ex.stage = h::Execution::Stage::Assemble;
  ex.image = h::assemble(t);
  if (!ex.image.ok) {
    ex.error = ex.image.error;
    return ex;
  }
  ex.stage = h::Execution::Stage::Run;
  return ex;
}

namespace {
// Makes line ends visible in a message: CR is written as \r, and LF as \n followed by a real line
// break and an indent.
std::string shown(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\r')
      r += "\\r";
    else if (c == '\n')
      r += "\\n\n    ";
    else
      r += c;
  }
  return r;
}
}  // namespace

// Works from the source and input alone, so it suits only cases that have an i16c program.
Ending referenceEnding(const Case& c) {
  i16c::ref::Outcome o = i16c::ref::evaluate(c.source, integers(c.input));
  Ending e;
  // The output is filled in before the kind is looked at, so values printed ahead of a fault still
  // count. A value of -42 becomes "-42\r\n".
  for (auto v : o.output) e.output += std::to_string(v) + "\r\n";
  switch (o.kind) {
    case i16c::ref::Outcome::Kind::Ok: e.outcome = "exited"; break;
    case i16c::ref::Outcome::Kind::DivideFault: e.outcome = "divide fault"; break;
    case i16c::ref::Outcome::Kind::InputExhausted:
      // what the run-time module does at the end of the input
      e.outcome = "exited";
      e.status = 3;
      e.errors = "i16crt: no more input\r\n";
      break;
    case i16c::ref::Outcome::Kind::CompileError: e.outcome = "compile error"; break;
    case i16c::ref::Outcome::Kind::Uninitialised: e.outcome = "uninitialised read"; break;
  }
  return e;
}

std::string compare(const Case& c, const Ending& e) {
  std::ostringstream why;
  // The exit status is compared only when both sides exited, as it says nothing after a fault.
  // Output and errors are compared in any case, so one message can report several differences.
  if (e.outcome != c.outcome)
    why << "ends as \"" << e.outcome << "\", not \"" << c.outcome << "\"\n";
  else if (c.outcome == "exited" && e.status != c.status)
    why << "exit status " << e.status << ", not " << c.status << "\n";
  if (e.output != c.output)
    why << "standard output\n    " << shown(e.output) << "\nnot\n    " << shown(c.output) << "\n";
  if (e.errors != c.errors)
    why << "standard error\n    " << shown(e.errors) << "\nnot\n    " << shown(c.errors) << "\n";
  return why.str();
}

}  // namespace i16c::exectest
