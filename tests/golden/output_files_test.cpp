// output_files_test <i16c-binary>
//
// The five output files across several runs in one directory: a later successful run replaces
// all of them (nothing is appended), a rejected run of any kind leaves them as they were, and a
// run whose files cannot be written reports it on one line of standard error with status 1 and
// also leaves the earlier files untouched.
#include <sys/stat.h>

#include <climits>
#include <iostream>
#include <vector>

#include "support/files.h"
#include "support/framing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

using support::kArx;
using support::kArxData;
using support::kCoda;
using support::kCodaData;
using support::kFiles;
using support::kTelik;
using FileSet = std::vector<std::string>;  // contents in the order of kFiles; "\x01" for missing

std::string exe;
int failures = 0;

FileSet readAll(const std::string& dir) {
  FileSet s;
  for (const char* f : kFiles) {
    std::string c;
    s.push_back(support::readFile(dir + "/" + f, c) ? c : "\x01");
  }
  return s;
}

void compareFiles(const std::string& step, const FileSet& want, const FileSet& got) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    std::cerr << "FAIL " << step << ": " << kFiles[i] << ": "
              << (got[i] == "\x01" ? "missing\n" : support::firstDifference(want[i], got[i]));
    ++failures;
  }
}

support::RunResult run(const std::string& tmp, const std::string& work, const std::string& source,
                       long long fileSizeLimit = -1) {
  std::string input = tmp + "/input";
  support::writeFile(input, source);
  support::RunOptions opt;
  opt.cwd = work;
  opt.in = support::Input::file(input);
  opt.fileSizeLimit = fileSizeLimit;
  return support::run(exe, opt);
}

void expectStatus(const std::string& step, const support::RunResult& r, int status) {
  if (!r.exited || r.status != status) {
    std::cerr << "FAIL " << step << ": " << support::describe(r) << ", expected exit status "
              << status << "\n";
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: output_files_test <i16c-binary>\n";
    return 2;
  }
  char resolved[PATH_MAX];
  if (!realpath(argv[1], resolved)) {
    std::cerr << "cannot find compiler " << argv[1] << "\n";
    return 1;
  }
  exe = resolved;
  support::TempDir tmp;
  std::string work = tmp.path() + "/work";
  if (!tmp.ok() || mkdir(work.c_str(), 0700) != 0) {
    std::cerr << "cannot prepare a temporary directory\n";
    return 1;
  }

  // A first run with data and code, then a run with neither: every file is replaced, and the
  // optional framing lines disappear again.
  const FileSet withData = {kArxData, "_a sword ? \n_b sword ? \n", kCodaData,
                            "      call _ReadInt\n      mov _a,ax\n      mov _b,ax\n", kTelik};
  const FileSet nullStmt = {kArx, "", kCoda, "      nop\n", kTelik};
  support::RunResult r = run(tmp.path(), work, "{ int a, b; read(a); b = a; }\n");
  expectStatus("first run", r, 0);
  compareFiles("first run", withData, readAll(work));
  r = run(tmp.path(), work, "{ ; }\n");
  expectStatus("second run", r, 0);
  compareFiles("second run replaces the files", nullStmt, readAll(work));

  // Runs that stop during the parse touch no file.
  struct Rejected {
    const char* what;
    std::string source;
    int status;
  } rejected[] = {
      {"syntax error", "{ int a; a = 1 }\n", 1},
      {"stack overflow", "{" + std::string(595, '(') + "1" + std::string(595, ')') + ";}\n", 1},
      {"undeclared identifier", "{ x = 1; }\n", 1},
      {"fatal scanner error", "{ int " + std::string(81, 'a') + "; }\n", 2},
  };
  for (const Rejected& rj : rejected) {
    r = run(tmp.path(), work, rj.source);
    expectStatus(rj.what, r, rj.status);
    compareFiles(std::string(rj.what) + " leaves the files", nullStmt, readAll(work));
  }

  // Files that cannot be written: a file size limit of 8 bytes makes every longer write fail.
  const FileSet old = {"old1\n", "old2\n", "old3\n", "old4\n", "old5\n"};
  for (size_t i = 0; i < old.size(); ++i) support::writeFile(work + "/" + kFiles[i], old[i]);
  r = run(tmp.path(), work, "{ int a; read(a); }\n", 8);
  expectStatus("unwritable files", r, 1);
  bool oneLine = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
  bool namesFile = false;
  for (const char* f : kFiles) namesFile = namesFile || r.err.find(f) != std::string::npos;
  if (!oneLine || !namesFile) {
    std::cerr << "FAIL unwritable files: standard error must be one line naming the file, got \""
              << support::visible(r.err) << "\"\n";
    ++failures;
  }
  compareFiles("unwritable files leave the earlier files", old, readAll(work));

  if (failures == 0) std::cout << "ok\n";
  return failures == 0 ? 0 : 1;
}
