// large_programs_test <i16c-binary> flat|declarations|sum|chain|nesting
//
// Large programs compiled with the machine stack limited to 512 KiB: the parser, the actions,
// the dump and the generator must not recurse per statement, per nesting level or per pending
// operand, and the semantic stack must hold whatever the parser can hold. Standard input and
// output are regular files, as when redirected; the dumps of the long sequences are GBs and go
// to /dev/null.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/files.h"
#include "support/framing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

struct Program {
  std::string source;
  std::string data, code;  // kodikas.dat and kodikas.cod
  bool checkStdout = false;
  std::string dump;  // what follows the listing, when checked
};

std::string line(std::size_t depth, const std::string& node) {
  return std::string(depth, ' ') + node + "\n";
}
std::string instr(const std::string& text) {
  return "      " + text + "\n";
}
std::string num(int i) {
  return std::to_string(i);
}

bool build(const std::string& mode, Program& p) {
  if (mode == "flat") {
    // 20,000 statements in one sequence (a left-nested statement sequence, a 4 GB dump). Each
    // statement's mov/add/mov becomes inc _x once the next statement starts; the last one is
    // still pending at the end and is flushed unchanged.
    const int n = 20000;
    p.source = "{ int x;\n";
    for (int i = 0; i < n; ++i) p.source += "  x = x + 1;\n";
    p.source += "}\n";
    p.data = "_x sword ? \n";
    for (int i = 1; i < n; ++i) p.code += instr("inc _x");
    p.code += instr("mov ax,_x") + instr("add ax,1") + instr("mov _x,ax");
  } else if (mode == "declarations") {
    // One declaration of 20,000 names: the declarator list nests to the left just as deep
    // (a dump of over 1 GB).
    const int n = 20000;
    p.source = "{ int v1";
    for (int i = 2; i <= n; ++i) p.source += ",\n  v" + num(i);
    p.source += ";\n}\n";
    for (int i = 1; i <= n; ++i) p.data += "_v" + num(i) + " sword ? \n";
  } else if (mode == "sum") {
    // a = a + a + ... + a; with 20,000 terms: the sums nest to the left. Each inner sum is
    // pushed as a left operand and popped back into ax, a pair that the window drops, so only
    // the first load, the adds and the store remain.
    const int n = 20000;
    p.source = "{ int a;\na = a";
    for (int i = 2; i <= n; ++i) p.source += " +\n  a";
    p.source += ";\n}\n";
    p.data = "_a sword ? \n";
    p.code = instr("mov ax,_a");
    for (int i = 2; i <= n; ++i) p.code += instr("add ax,_a");
    p.code += instr("mov _a,ax");
  } else if (mode == "chain") {
    // x1 = x2 = ... = x297 = 1; is the longest chain that fits the 600-entry parser stack (one
    // more name overflows it). It keeps 297 identifier copies, the constant and the program's
    // null entry (299 entries) on the semantic stack.
    const int n = 297;
    p.source = "{ int x1";
    for (int i = 2; i <= n; ++i) p.source += ", x" + num(i);
    p.source += ";\n";
    for (int i = 1; i <= n; ++i) p.source += "x" + num(i) + " = ";
    p.source += "1;\n}\n";
    for (int i = 1; i <= n; ++i) p.data += "_x" + num(i) + " sword ? \n";
    for (int i = n; i >= 1; --i) p.code += instr("mov _x" + num(i) + ",1");
    p.checkStdout = true;
    p.dump = line(0, "astProgram") + line(3, "astDeclSeq") + line(6, "astEmptyDeclSeq") +
             line(6, "astDecl") + line(9, "INT");
    for (int j = 0; j <= n - 2; ++j) p.dump += line(9 + 3 * j, "astDcltrSeq");
    p.dump += line(9 + 3 * (n - 1), "astVarDcltr") + line(9 + 3 * (n - 1), "astVarDcltr");
    for (int j = n - 2; j >= 1; --j) p.dump += line(9 + 3 * j, "astVarDcltr");
    p.dump += line(3, "astStmtSeq") + line(6, "astEmptyStmtSeq") + line(6, "astExprStmt");
    for (int i = 1; i <= n; ++i)
      p.dump += line(6 + 3 * i, "astAssign") + line(9 + 3 * i, "astId=x" + num(i));
    p.dump += line(9 + 3 * n, "astDecimConst=1");
  } else if (mode == "nesting") {
    // x = 1; inside 296 nested compound statements, the deepest nesting that fits the parser
    // stack: 299 semantic-stack entries.
    const int n = 296;
    p.source = "{ int x;\n" + std::string(n, '{') + " x = 1; " + std::string(n, '}') + "\n}\n";
    p.data = "_x sword ? \n";
    p.code = instr("mov _x,1");
    p.checkStdout = true;
    p.dump = line(0, "astProgram") + line(3, "astDeclSeq") + line(6, "astEmptyDeclSeq") +
             line(6, "astDecl") + line(9, "INT") + line(9, "astVarDcltr");
    for (int k = 0; k <= n; ++k)
      p.dump += line(3 + 3 * k, "astStmtSeq") + line(6 + 3 * k, "astEmptyStmtSeq");
    p.dump += line(6 + 3 * n, "astExprStmt") + line(9 + 3 * n, "astAssign") +
              line(12 + 3 * n, "astId=x") + line(12 + 3 * n, "astDecimConst=1");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: large_programs_test <i16c-binary> flat|declarations|sum|chain|nesting\n";
    return 2;
  }
  const std::string mode = argv[2];
  Program p;
  if (!build(mode, p)) {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  char exe[PATH_MAX];
  if (!realpath(argv[1], exe)) {
    std::cerr << "cannot find compiler " << argv[1] << "\n";
    return 1;
  }
  support::TempDir tmp;
  const std::string input = tmp.path() + "/program.i16", work = tmp.path() + "/run",
                    out = tmp.path() + "/stdout";
  if (!tmp.ok() || !support::writeFile(input, p.source) || mkdir(work.c_str(), 0700) != 0) {
    std::cerr << "cannot prepare a temporary directory\n";
    return 1;
  }
  support::RunOptions opt;
  opt.cwd = work;
  opt.in = support::Input::file(input);
  opt.out = p.checkStdout ? support::Output::file(out) : support::Output::devNull();
  opt.stackKiB = 512;
  opt.timeoutSeconds = 280;
  const support::RunResult r = support::run(exe, opt);
  std::cout << mode << ": " << support::describe(r) << " after " << static_cast<int>(r.seconds)
            << " s\n";

  auto fail = [&](const std::string& what) {
    std::cout << "FAIL (" << mode << "): " << what << "\n";
    return 1;
  };
  if (!r.failure.empty() || !r.exited || r.status != 0)
    return fail(support::describe(r) +
                ", expected exit status 0; stderr: " + support::visible(r.err, 500));
  if (!r.err.empty()) return fail("unexpected standard error: " + support::visible(r.err, 500));
  if (p.checkStdout) {
    std::string got;
    if (!support::readFile(out, got)) return fail("standard output was not written");
    if (std::string d = support::firstDifference(p.source + p.dump, got); !d.empty())
      return fail("standard output differs from the expected listing and dump: " + d);
  }
  for (const char* f : support::kFiles) {
    const std::string name = f;
    const std::string want = name == "kodikas.dat"   ? p.data
                             : name == "kodikas.cod" ? p.code
                                                     : support::framing(name, !p.data.empty());
    std::string got;
    if (!support::readFile(work + "/" + name, got)) return fail(name + " was not written");
    if (std::string d = support::firstDifference(want, got); !d.empty())
      return fail(name + " differs: " + d);
  }
  std::cout << "PASS (" << mode << ")\n";
  return 0;
}
