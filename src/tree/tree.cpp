/*
 * Starts the tree dump, trying helper threads first when asked, and falling back to a plain dump.
 */
#include "tree/tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "tree/dump_lines.h"
#include "tree/parallel_dump.h"

namespace i16c {

namespace detail {

void distanceTooFar() {
  // This call must not return, as the header declares the function noreturn.
  outOfMemory();
}

}  // namespace detail

std::string unknownKindLine(int kind) {
  return "AGNOSTO=" + std::to_string(kind) + "\n";
}

void dumpTree(Sink& out, const AstNode* root, long depth, bool parallel) {
  if (!root) return;
  // False means nothing was written, so the plain dump can start afresh at the root.
  if (parallel && dumpInParallel(out, root, depth + 3)) return;
  DumpStack todo;
  dumpSubtree(out, todo, root, depth + 3);
}

}  // namespace i16c
