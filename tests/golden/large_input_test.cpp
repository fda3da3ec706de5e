// large_input_test [--ordered] <i16c-binary>
//
// Inputs far larger than the scanner's reads and first buffer: long runs of white space (one
// lexeme each) and a program of about 1 MB whose tokens straddle every read boundary. The
// listing must reproduce the source byte for byte. --ordered runs the compiler with
// I16C_ORDERED=1, on the path that reads without reading ahead.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <vector>

#include "support/files.h"
#include "support/framing.h"
#include "support/process.h"
#include "support/text.h"

namespace {

struct Case {
  std::string name;
  std::string source;
  std::string out;  // the whole expected standard output
  std::string err;
  int status;
  bool filesWritten;
};

// A 1 MB program of varied statements, each line followed by a run of blanks of a different
// length so that every kind of token meets the end of a read somewhere. It is accepted up to
// its closing brace; the extra brace after it is the syntax error, so the whole source is the
// listing and no tree dump follows (a dump of that many statements would be huge).
std::string megabyteProgram() {
  const std::string id32 =
      "abcdefghijklmnopqrstuvwxyzABCDEF";  // the longest name that is still found
  const std::string num80(80, '7');
  std::string s = "{ int " + id32 + ", b;\r\n";
  const std::string lines[] = {
      "  " + id32 + " = " + id32 + " * 12345 + (b - 0007) % 3 <> " + num80 + ";",
      "\tread(b); print(b >= 1); ;",
      "{ b = b / 7 == " + id32 + "; { ; } }",
      "\x0c"
      "print((((b)))) ;b<=b;b>b;b<b;b=32768-1;",
  };
  for (size_t i = 0; s.size() < (1u << 20); ++i) {
    s += lines[i % 4];
    s += std::string(i % 97, ' ');
    s += '\n';
  }
  s += "}\n}";
  return s;
}

std::string manyLines(const std::string& line, int count) {
  std::string s;
  s.reserve(line.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) s += line;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ordered = argc == 3 && std::string(argv[1]) == "--ordered";
  if (argc != 2 && !ordered) {
    std::cerr << "usage: large_input_test [--ordered] <i16c-binary>\n";
    return 2;
  }
  char resolved[PATH_MAX];
  if (!realpath(argv[argc - 1], resolved)) {
    std::cerr << "cannot find compiler " << argv[argc - 1] << "\n";
    return 1;
  }
  const std::string emptyBlockDump = "astProgram\n   astEmptyDeclSeq\n   astEmptyStmtSeq\n";

  std::vector<Case> cases;
  {
    std::string nl(100000, '\n');
    cases.push_back({"100000 newlines", nl, nl + "astEmptyProgram\n", "", 0, true});
  }
  {
    std::string ws = manyLines(" \t\r\x0c\n", 100000);
    std::string src = "{" + ws + "}";
    cases.push_back(
        {"100000 lines of white space inside a block", src, src + emptyBlockDump, "", 0, true});
  }
  {
    std::string src = megabyteProgram();
    cases.push_back({"1 MB program", src, src, "syntax error\n", 1, false});
  }

  int failures = 0;
  for (const Case& c : cases) {
    support::TempDir tmp;
    std::string input = tmp.path() + "/input", work = tmp.path() + "/work";
    if (!tmp.ok() || !support::writeFile(input, c.source) || mkdir(work.c_str(), 0700) != 0) {
      std::cerr << c.name << ": cannot prepare a temporary directory\n";
      return 1;
    }
    support::RunOptions opt;
    opt.cwd = work;
    opt.in = support::Input::file(input);
    opt.env.push_back(ordered ? "I16C_ORDERED=1" : "I16C_ORDERED");
    support::RunResult r = support::run(resolved, opt);
    std::string problem;
    if (!r.exited || !r.failure.empty())
      problem = support::describe(r) + "\n";
    else if (std::string d = support::firstDifference(c.out, r.out); !d.empty())
      problem = "standard output: " + d;
    else if (std::string d = support::firstDifference(c.err, r.err); !d.empty())
      problem = "standard error: " + d;
    else if (r.status != c.status)
      problem = "exit status " + std::to_string(r.status) + ", expected " +
                std::to_string(c.status) + "\n";
    else {
      for (const char* f : support::kFiles) {
        bool exists = access((work + "/" + f).c_str(), F_OK) == 0;
        if (exists != c.filesWritten)
          problem += std::string(f) + (exists ? " exists but must not\n" : " was not written\n");
      }
    }
    const char* path = ordered ? " (ordered path)" : "";
    if (!problem.empty()) {
      std::cerr << "FAIL " << c.name << path << " (" << c.source.size()
                << " bytes of source): " << problem;
      ++failures;
    } else {
      std::cout << "ok   " << c.name << path << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}
