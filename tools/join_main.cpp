// i16c-join [dir]: the five files that i16c writes, joined in their order on standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))) {
    std::fprintf(stderr,
                 "usage: i16c-join [directory]\n"
                 "Writes arx.cod, kodikas.dat, coda.cod, kodikas.cod and telik.cod of the\n"
                 "directory (default: the current one), in that order, to standard output.\n");
    return 2;
  }
  std::string dir = argc == 2 ? argv[1] : ".";
  std::string error;
  auto joined = i16c::harness::joinPieces(dir, error);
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
