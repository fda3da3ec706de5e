// The struct sizes the memory target is built from, as the compiler itself has them.
#include <cstdio>

#include "symbols/symbols.h"
#include "tree/tree.h"

int main() {
  // A node is its header and a slot for each child and for its record, if it has one.
  std::printf("astnode=%zu\nslot=%zu\nsymrec=%zu\n", sizeof(i16c::AstNode),
              i16c::AstNode::kSlotBytes, sizeof(i16c::SymRec));
  return 0;
}
