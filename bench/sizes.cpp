// The struct sizes the memory target is built from, as the compiler itself has them.
#include <cstdio>

#include "symbols/symbols.h"
#include "tree/tree.h"

int main() {
  // A node is its header and a slot for each child and for its record, if it has one.
  // A literal's leaf that holds its digits has bytes beyond its header and record slot.
  std::printf("astnode=%zu\nslot=%zu\nsymrec=%zu\ndigits=%zu\n", sizeof(i16c::AstNode),
              i16c::AstNode::kSlotBytes, sizeof(i16c::SymRec),
              i16c::kLiteralLeafBytes - sizeof(i16c::AstNode) - i16c::AstNode::kSlotBytes);
  return 0;
}
