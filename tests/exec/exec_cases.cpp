#include "exec_cases.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "reference.h"

namespace i16c::exectest {

namespace h = i16c::harness;

std::string dosLines(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

std::vector<std::int64_t> integers(const std::string& text) {
  std::istringstream is(text);
  std::vector<std::int64_t> v;
  std::int64_t x;
  while (is >> x) v.push_back(x);
  return v;
}

std::string asmProgram(const std::vector<std::string>& vars, const std::vector<std::string>& code,
                       const std::string& extraExtern) {
  std::string s = "      .model small\n      .stack 100h\n      .586\n";
  if (!vars.empty()) s += "; The Data Segment\n      .data\n";
  for (const auto& v : vars) s += "_" + v + " sword ? \n";
  s += "; The Code Segment\n      .code\n      extrn _PrintInt:proc\n      extrn _ReadInt:proc\n";
  s += extraExtern;
  s += "main proc\n";
  if (!vars.empty()) s += "      mov ax,@data\n      mov ds,ax\n";
  for (const auto& c : code) s += "      " + c + "\n";
  s += ";  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      "
       "end main\n";
  return s;
}

std::vector<Case> execCases(const std::string& dir) {
  std::vector<Case> cases;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".case") continue;
    Case c;
    c.name = e.path().stem().string();
    std::ifstream in(e.path());
    std::string line, section, output, errors, status, outcome;
    std::string* into = nullptr;
    while (std::getline(in, line)) {
      if (line.rfind("--- ", 0) == 0) {
        section = line.substr(4);
        into = section == "source"    ? &c.source
               : section == "input"   ? &c.input
               : section == "output"  ? &output
               : section == "errors"  ? &errors
               : section == "status"  ? &status
               : section == "outcome" ? &outcome
                                      : nullptr;
        if (!into) throw std::runtime_error(e.path().string() + ": unknown section " + section);
        continue;
      }
      if (section.empty() && line.rfind("#", 0) == 0) continue;
      if (into) *into += line + "\n";
    }
    c.output = dosLines(output);
    c.errors = dosLines(errors);
    if (!status.empty()) c.status = std::stoi(status);
    if (!outcome.empty()) c.outcome = outcome.substr(0, outcome.find('\n'));
    cases.push_back(std::move(c));
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

namespace {

std::string unquote(const std::string& where, std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"')
    throw std::runtime_error(where + ": input must be in double quotes");
  std::string s;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      s += q[i];
      continue;
    }
    char e = q[++i];
    switch (e) {
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case '\\': s += '\\'; break;
      case '"': s += '"'; break;
      case 'x':
        s += static_cast<char>(std::stoi(std::string(q.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default: throw std::runtime_error(where + ": unknown escape \\" + std::string(1, e));
    }
  }
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<Case> runtimeCases(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<Case> cases;
  std::vector<std::string> code;
  auto finish = [&] {
    if (cases.empty()) return;
    if (!code.empty()) cases.back().assembler = asmProgram({}, code);
    code.clear();
  };
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string where = file + ":" + std::to_string(n);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("=== ", 0) == 0) {
      finish();
      Case c;
      // A name fit for a test: letters and digits, the rest as underscores.
      for (char ch : line.substr(4))
        c.name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      cases.push_back(std::move(c));
      continue;
    }
    size_t colon = line.find(':');
    if (cases.empty() || colon == std::string::npos)
      throw std::runtime_error(where + ": not a field of a case");
    Case& c = cases.back();
    std::string key = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (key == "source") {
      c.source += value + "\n";
    } else if (key == "asm") {
      std::string_view v = value;
      while (!v.empty()) {
        size_t bar = v.find('|');
        code.push_back(trimmed(v.substr(0, bar)));
        v = bar == std::string_view::npos ? std::string_view{} : v.substr(bar + 1);
      }
    } else if (key == "input") {
      c.input += unquote(where, value);
    } else if (key == "output") {
      c.output += value + "\r\n";
    } else if (key == "errors") {
      c.errors += value + "\r\n";
    } else if (key == "status") {
      c.status = std::stoi(value);
    } else if (key == "output-fails") {
      c.outputFails = value == "yes";
    } else {
      throw std::runtime_error(where + ": unknown field " + key);
    }
  }
  finish();
  return cases;
}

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

Ending referenceEnding(const Case& c) {
  i16c::ref::Outcome o = i16c::ref::evaluate(c.source, integers(c.input));
  Ending e;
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
