// diag_runner --tool NAME=PATH... CASE-FILE
//
// Runs each run of a diagnostic case file (format in README.md here) in a fresh directory and
// compares standard output, standard error, the exit status and which files were left with
// the case. Each run is made twice, on the compiler's default and its ordered path
// (I16C_ORDERED), which must agree; a run that names prog.src is made once more with prog.src
// on standard input instead, which must give the same, the source's name aside. Prints each
// run's first mismatch and exits 1; exits 0 when everything matches.
#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_file.h"
#include "support/files.h"
#include "support/framing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

constexpr const char* kSource = "prog.src";

struct Expected {
  std::vector<std::string> command;  // the tool's name, then its arguments
  bool hasSource = false;
  std::string source;
  bool hasStdin = false;
  std::string in;
  std::string out, err;
  int status = 0;
  bool files = false;  // the five files are left; otherwise nothing at all is
  bool twin = true;    // also run with prog.src on standard input
};

bool resolve(const support::CaseRun& run, Expected& e, std::string& error) {
  static const std::set<std::string> known = {"note",   "command", "source", "stdin",
                                              "stdout", "stderr",  "status", "files"};
  for (const auto& [name, section] : run.sections) {
    if (!known.count(name)) {
      error = "line " + std::to_string(section.line) + ": unknown section " + name;
      return false;
    }
    for (const std::string& flag : section.flags)
      if (!(name == "command" && flag == "nostdin")) {
        error = "line " + std::to_string(section.line) + ": unknown flag " + flag;
        return false;
      }
  }
  if (!run.has("command") || !run.has("status")) {
    error = "the command and status sections are required";
    return false;
  }
  std::istringstream words(run.text("command"));
  for (std::string w; words >> w;) e.command.push_back(w);
  if (e.command.empty()) {
    error = "the command is empty";
    return false;
  }
  e.twin = !run.sections.at("command").has("nostdin");
  std::istringstream st(run.text("status"));
  std::string rest;
  if (!(st >> e.status) || (st >> rest)) {
    error = "the status section must hold one number";
    return false;
  }
  e.hasSource = run.has("source");
  e.source = run.text("source");
  e.hasStdin = run.has("stdin");
  e.in = run.text("stdin");
  e.out = run.text("stdout");
  e.err = run.text("stderr");
  const std::string files = run.text("files");
  if (files == "all\n" || files == "none\n") {
    e.files = files == "all\n";
  } else if (run.has("files")) {
    error = "the files section holds all or none";
    return false;
  } else {
    e.files = e.status == 0;
  }
  return true;
}

// What one run gave: its streams, its status, and the files it left, by name.
struct Outcome {
  std::string out, err;
  int status = -1;
  std::map<std::string, std::string> files;
  std::string failure;  // it could not be run, or did not exit
};

Outcome runOnce(const std::string& exe, const Expected& e, const std::vector<std::string>& args,
                bool sourceOnStdin, bool ordered) {
  Outcome o;
  support::TempDir tmp;
  if (!tmp.ok()) {
    o.failure = "cannot create a temporary directory";
    return o;
  }
  // The source lies beside the working directory when it goes to standard input, so that the
  // working directory holds only what the run leaves.
  const std::string work = tmp.path();
  const std::string inputs = tmp.path() + ".in";
  support::RunOptions opt;
  opt.cwd = work;
  opt.args = args;
  opt.env.push_back(ordered ? "I16C_ORDERED=1" : "I16C_ORDERED");
  opt.in = support::Input::of(e.in);
  if (e.hasSource) {
    const std::string at = sourceOnStdin ? inputs : work + "/" + kSource;
    if (!support::writeFile(at, e.source)) {
      o.failure = "cannot write the source";
      return o;
    }
    if (sourceOnStdin) opt.in = support::Input::file(at);
  }
  const support::RunResult r = support::run(exe, opt);
  if (sourceOnStdin) std::remove(inputs.c_str());
  if (!r.failure.empty() || r.timedOut || !r.exited) {
    o.failure = support::describe(r);
    return o;
  }
  o.out = r.out;
  o.err = r.err;
  o.status = r.status;
  if (DIR* d = opendir(work.c_str())) {
    while (dirent* ent = readdir(d)) {
      const std::string name = ent->d_name;
      if (name == "." || name == ".." || (!sourceOnStdin && e.hasSource && name == kSource))
        continue;
      std::string content;
      support::readFile(work + "/" + name, content);
      o.files[name] = content;
    }
    closedir(d);
  }
  return o;
}

// Empty when the outcome is what `e` says; otherwise its first mismatch.
std::string compare(const Expected& e, const Outcome& o) {
  if (!o.failure.empty()) return o.failure + "\n";
  if (std::string d = support::firstDifference(e.out, o.out); !d.empty())
    return "standard output differs: " + d;
  if (std::string d = support::firstDifference(e.err, o.err); !d.empty())
    return "standard error differs: " + d;
  if (o.status != e.status)
    return "exit status " + std::to_string(o.status) + ", expected " + std::to_string(e.status) +
           "\n";
  if (e.files) {
    for (const char* f : support::kFiles)
      if (!o.files.count(f)) return std::string("file ") + f + " was not written\n";
    if (o.files.size() != 5) return "files other than the five were left\n";
  } else if (!o.files.empty()) {
    return "file " + o.files.begin()->first + " was written; nothing may be\n";
  }
  return {};
}

// The outcome with `name` as the source's name at the start of each line of standard error.
std::string renamed(const std::string& err, const std::string& from, const std::string& to) {
  std::string s;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    if (line.compare(0, from.size() + 1, from + ":") == 0) line = to + line.substr(from.size());
    s += line;
    at = end;
  }
  return s;
}

std::string check(const std::map<std::string, std::string>& tools, const Expected& e) {
  const auto tool = tools.find(e.command[0]);
  if (tool == tools.end()) return "no tool " + e.command[0] + " given to the runner\n";
  const std::vector<std::string> args(e.command.begin() + 1, e.command.end());
  const Outcome plain = runOnce(tool->second, e, args, false, false);
  if (std::string d = compare(e, plain); !d.empty()) return d;
  const Outcome ordered = runOnce(tool->second, e, args, false, true);
  if (std::string d = compare(e, ordered); !d.empty()) return "on the ordered path: " + d;
  if (ordered.files != plain.files) return "the ordered path wrote other files\n";

  const auto named = std::find(args.begin(), args.end(), kSource);
  if (!e.twin || !e.hasSource || e.hasStdin || named == args.end()) return {};
  std::vector<std::string> stdinArgs = args;
  stdinArgs.erase(stdinArgs.begin() + (named - args.begin()));
  const Outcome viaStdin = runOnce(tool->second, e, stdinArgs, true, false);
  if (!viaStdin.failure.empty()) return "with the source on standard input: " + viaStdin.failure;
  Expected same = e;
  same.err = renamed(e.err, kSource, "<stdin>");
  if (std::string d = compare(same, viaStdin); !d.empty())
    return "with the source on standard input: " + d;
  if (viaStdin.files != plain.files)
    return "with the source on standard input, other files were written\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> tools;
  std::string casePath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tool" && i + 1 < argc) {
      const std::string t = argv[++i];
      const std::size_t eq = t.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--tool takes NAME=PATH\n";
        return 2;
      }
      tools[t.substr(0, eq)] = t.substr(eq + 1);
    } else if (casePath.empty()) {
      casePath = a;
    } else {
      casePath.clear();
      break;
    }
  }
  if (casePath.empty()) {
    std::cerr << "usage: diag_runner --tool NAME=PATH... CASE-FILE\n";
    return 2;
  }
  support::CaseFile file;
  std::string error;
  if (!support::readCaseFile(casePath, file, error)) {
    std::cerr << casePath << ": " << error << "\n";
    return 1;
  }
  int failed = 0;
  for (const support::CaseRun& run : file.runs) {
    Expected e;
    std::string problem;
    if (!resolve(run, e, problem)) {
      std::cerr << casePath << ":" << run.line << ": run " << run.name << ": " << problem << "\n";
      ++failed;
      continue;
    }
    if (std::string d = check(tools, e); !d.empty()) {
      std::cerr << casePath << ":" << run.line << ": run " << run.name << ": " << d;
      ++failed;
    }
  }
  std::cout << file.runs.size() - static_cast<std::size_t>(failed) << " of " << file.runs.size()
            << " runs as expected\n";
  return failed == 0 ? 0 : 1;
}
