#include "tree/tree.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tree/dump_lines.h"
#include "tree/parallel_dump.h"

namespace i16c {

AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0, AstNode* c1, AstNode* c2,
                 AstNode* c3) {
  auto* n = static_cast<AstNode*>(arena.allocate(sizeof(AstNode)));
  n->kind = static_cast<std::int16_t>(kind);
  std::uint64_t size = 1;
  for (const AstNode* c : {c0, c1, c2, c3})
    if (c) size += c->size;
  n->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
  n->attr = attr;
  n->child[0] = c0;
  n->child[1] = c1;
  n->child[2] = c2;
  n->child[3] = c3;
  return n;
}

std::string unknownKindLine(int kind) {
  return "AGNOSTO=" + std::to_string(kind) + "\n";
}

void dumpTree(Sink& out, const AstNode* root, long depth, bool parallel) {
  if (!root) return;
  if (parallel && dumpInParallel(out, root, depth + 3)) return;
  std::vector<DumpEntry> todo;
  dumpSubtree(out, todo, root, depth + 3);
}

}  // namespace i16c
