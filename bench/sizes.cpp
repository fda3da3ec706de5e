// The struct sizes the memory target is built from, as the compiler itself has them.
#include <cstdio>

#include "symbols/symbols.h"
#include "tree/tree.h"

int main() {
  std::printf("astnode=%zu\nsymrec=%zu\n", sizeof(i16c::AstNode), sizeof(i16c::SymRec));
  return 0;
}
