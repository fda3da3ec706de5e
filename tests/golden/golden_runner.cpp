// golden_runner [--ordered] <i16c-binary> <case-file>
// golden_runner --explicit <case-file>
//
// Runs the compiler on each run's source in a fresh empty directory and compares standard
// output, standard error, the exit status and the five output files with the case (the rules
// are in README.md here). Prints a short report of each run's first mismatch and exits 1;
// exits 0 when everything matches. --ordered sets I16C_ORDERED=1 for the compiler, which then
// takes the path it takes under a memory limit, phase after phase; without it the variable is
// taken out of the compiler's environment.
//
// --explicit runs nothing: it prints the case with everything a run checks written out, the
// framing files the case leaves out included.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "support/case_file.h"
#include "support/files.h"
#include "support/framing.h"
#include "support/listing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

using support::kFiles;

// Everything one run checks.
struct Expected {
  std::string source;
  std::string out;
  bool outIsListing = false;  // `out` is the listing alone; a well-formed dump must follow it
  std::string err;
  int status = 0;
  std::optional<std::array<std::string, 5>> files;  // nullopt: none of the five may exist
};

bool resolve(const support::CaseRun& run, Expected& e, std::string& error) {
  static const std::set<std::string> streams = {"source", "stdout", "stderr", "status", "note"};
  for (const auto& [name, section] : run.sections) {
    if (!streams.count(name) &&
        std::find(std::begin(kFiles), std::end(kFiles), name) == std::end(kFiles)) {
      error = "line " + std::to_string(section.line) + ": unknown section " + name;
      return false;
    }
    for (const std::string& flag : section.flags)
      if (!(name == "stdout" && flag == "listing")) {
        error = "line " + std::to_string(section.line) + ": unknown flag " + flag;
        return false;
      }
  }
  if (!run.has("status")) {
    error = "the status section is required";
    return false;
  }
  std::istringstream st(run.text("status"));
  std::string rest;
  if (!(st >> e.status) || (st >> rest)) {
    error = "the status section must hold one number";
    return false;
  }
  e.source = run.text("source");
  e.out = run.text("stdout");
  e.outIsListing = run.has("stdout") && run.sections.at("stdout").has("listing");
  if (e.outIsListing && e.status != 0) {
    error = "only an accepted program's dump can be left out";
    return false;
  }
  e.err = run.text("stderr");
  bool anyFile = false;
  for (const char* f : kFiles) anyFile = anyFile || run.has(f);
  if (!anyFile) return true;
  if (!run.has("kodikas.dat") || !run.has("kodikas.cod")) {
    error = "a run that writes files gives kodikas.dat and kodikas.cod";
    return false;
  }
  const bool data = !run.text("kodikas.dat").empty();
  e.files.emplace();
  for (int i = 0; i < 5; ++i)
    (*e.files)[i] = run.has(kFiles[i]) ? run.text(kFiles[i]) : support::framing(kFiles[i], data);
  return true;
}

// The case-file text of a section that holds exactly `text`.
std::string section(const std::string& header, const std::string& text) {
  bool plain = ("\n" + text).find("\n=== ") == std::string::npos;
  for (unsigned char c : text) plain = plain && ((c >= 0x20 && c < 0x7f && c != '\\') || c == '\n');
  std::string body;
  if (plain) {
    body = text;
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const bool lineStart = i == 0 || text[i - 1] == '\n';
      if (c == '\\')
        body += "\\\\";
      else if (c == '=' && lineStart)
        body += "\\x3D";  // no line of the body reads as a header
      else if ((c >= 0x20 && c < 0x7f) || c == '\n')
        body += static_cast<char>(c);
      else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        body += hex;
      }
    }
  }
  const bool noeol = body.empty() || body.back() != '\n';
  std::string s = "=== " + header + (plain ? "" : " escaped") +
                  (noeol && !body.empty() ? " noeol" : "") + "\n" + body;
  if (noeol && !body.empty()) s += "\n";
  return s;
}

void printExplicit(const std::string& runName, const Expected& e) {
  std::string s;
  if (!runName.empty()) s += "=== run " + runName + "\n";
  s += section("source", e.source);
  s += section(e.outIsListing ? "stdout listing" : "stdout", e.out);
  s += section("stderr", e.err);
  s += section("status", std::to_string(e.status) + "\n");
  if (e.files)
    for (int i = 0; i < 5; ++i) s += section(kFiles[i], (*e.files)[i]);
  std::cout << s;
}

// Empty when the run gave what `e` says; otherwise its first mismatch.
std::string check(const std::string& exe, const Expected& e, bool ordered) {
  support::TempDir tmp;
  if (!tmp.ok())
    return std::string("cannot create a temporary directory: ") + std::strerror(errno) + "\n";
  const std::string input = tmp.path() + "/input", work = tmp.path() + "/work";
  if (!support::writeFile(input, e.source) || mkdir(work.c_str(), 0700) != 0)
    return "cannot prepare the temporary directory " + tmp.path() + "\n";

  support::RunOptions opt;
  opt.cwd = work;
  opt.in = support::Input::file(input);  // a regular file, as when redirected from one
  opt.env.push_back(ordered ? "I16C_ORDERED=1" : "I16C_ORDERED");
  const support::RunResult r = support::run(exe, opt);
  if (!r.failure.empty() || r.timedOut || !r.exited) return support::describe(r) + "\n";

  if (e.outIsListing) {
    const std::string head = r.out.substr(0, e.out.size());
    if (std::string d = support::firstDifference(e.out, head); !d.empty())
      return "the listing differs: " + d;
    if (std::string p = support::dumpShapeProblem(std::string_view(r.out).substr(e.out.size()));
        !p.empty())
      return "after the listing: " + p + "\n";
  } else if (std::string d = support::firstDifference(e.out, r.out); !d.empty()) {
    return "standard output differs: " + d;
  }
  if (std::string d = support::firstDifference(e.err, r.err); !d.empty())
    return "standard error differs: " + d;
  if (r.status != e.status)
    return "exit status " + std::to_string(r.status) + ", expected " + std::to_string(e.status) +
           "\n";
  for (int i = 0; i < 5; ++i) {
    std::string content;
    const bool exists = support::readFile(work + "/" + kFiles[i], content);
    if (e.files && !exists) return std::string("file ") + kFiles[i] + " was not created\n";
    if (!e.files && exists)
      return std::string("file ") + kFiles[i] + " must not exist, but holds \"" +
             support::visible(content) + "\"\n";
    if (e.files)
      if (std::string d = support::firstDifference((*e.files)[i], content); !d.empty())
        return std::string("file ") + kFiles[i] + " differs: " + d;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool ordered = !args.empty() && args[0] == "--ordered";
  const bool explicitOnly = !args.empty() && args[0] == "--explicit";
  if (ordered || explicitOnly) args.erase(args.begin());
  if (args.size() != (explicitOnly ? 1u : 2u)) {
    std::cerr << "usage: golden_runner [--ordered] <i16c-binary> <case-file>\n"
                 "       golden_runner --explicit <case-file>\n";
    return 2;
  }
  const std::string casePath = args.back();
  support::CaseFile file;
  std::string error;
  if (!support::readCaseFile(casePath, file, error)) {
    std::cerr << casePath << ": " << error << "\n";
    return 1;
  }
  std::vector<Expected> expected(file.runs.size());
  for (std::size_t i = 0; i < file.runs.size(); ++i)
    if (!resolve(file.runs[i], expected[i], error)) {
      const std::string& name = file.runs[i].name;
      std::cerr << casePath << (name.empty() ? "" : " run " + name) << ": " << error << "\n";
      return 1;
    }
  if (explicitOnly) {
    for (std::size_t i = 0; i < file.runs.size(); ++i)
      printExplicit(file.runs[i].name, expected[i]);
    return 0;
  }

  char resolved[PATH_MAX];
  if (!realpath(args[0].c_str(), resolved)) {
    std::cerr << "cannot find compiler " << args[0] << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  int failed = 0;
  for (std::size_t i = 0; i < file.runs.size(); ++i) {
    const std::string problem = check(resolved, expected[i], ordered);
    if (problem.empty()) continue;
    ++failed;
    const std::string& name = file.runs[i].name;
    std::cerr << casePath << (name.empty() ? "" : " run " + name)
              << (ordered ? " (ordered path, I16C_ORDERED=1): " : " (default path): ") << problem;
  }
  return failed == 0 ? 0 : 1;
}
