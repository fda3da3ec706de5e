// i16c-join [DIRECTORY]: the five files that i16c writes, joined in their order on standard
// output.
#include <csignal>
#include <cstdio>
#include <string>

#include "harness.h"

namespace {

void usage(std::FILE* f) {
  std::fprintf(f,
               "usage: i16c-join [DIRECTORY]\n"
               "Writes arx.cod, kodikas.dat, coda.cod, kodikas.cod and telik.cod of DIRECTORY\n"
               "(default: the current one), in that order, to standard output.\n"
               "Exit status: 0 done, 1 a file missing or unreadable or standard output not\n"
               "writable, 2 a bad command line.\n");
}

// A one-line complaint (printf-style), then the usage.
template <class... Args>
int usageError(const char* format, Args... args) {
  std::fputs("i16c-join: ", stderr);
  std::fprintf(stderr, format, args...);
  std::fputc('\n', stderr);
  usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a failed write, reported like any other, not a death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const char* dir = nullptr;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "-h" || a == "--help")) {
      usage(stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return usageError("unknown option '%s'", a.c_str());
    } else if (dir) {
      return usageError("more than one DIRECTORY: '%s' and '%s'", dir, argv[i]);
    } else {
      dir = argv[i];
    }
  }
  std::string error;
  auto joined = i16c::harness::joinPieces(dir ? dir : ".", error);
  if (!joined) {
    std::fprintf(stderr, "i16c-join: %s\n", error.c_str());
    return 1;
  }
  if (std::fwrite(joined->data(), 1, joined->size(), stdout) != joined->size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "i16c-join: cannot write standard output\n");
    return 1;
  }
  return 0;
}
