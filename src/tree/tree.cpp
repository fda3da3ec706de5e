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

namespace {

// The slot for `target` in the node at `node`; a distance too far for a slot counts as running
// out of memory.
std::int32_t distance(const void* node, const void* target) {
  if (!target) return 0;
  const std::ptrdiff_t d =
      static_cast<const unsigned char*>(target) - static_cast<const unsigned char*>(node);
  if (d % 4 != 0 || d / 4 < INT32_MIN || d / 4 > INT32_MAX) outOfMemory();
  return static_cast<std::int32_t>(d / 4);
}

}  // namespace

AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0, AstNode* c1, AstNode* c2,
                 AstNode* c3) {
  const AstNode* const given[AstNode::kMaxChildren] = {c0, c1, c2, c3};
  int arity = AstNode::kMaxChildren;
  while (arity > 0 && !given[arity - 1]) --arity;
  const int slots = (attr ? 1 : 0) + arity;
  void* p =
      arena.allocateSmall(sizeof(AstNode) + static_cast<std::size_t>(slots) * AstNode::kSlotBytes);
  auto* n = static_cast<AstNode*>(p);
  n->kind = static_cast<std::int16_t>(kind);
  n->arity = static_cast<std::uint8_t>(arity);
  n->hasAttr = attr ? 1 : 0;
  std::uint64_t size = 1;
  for (const AstNode* c : given)
    if (c) size += c->size;
  n->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
  auto* slot = static_cast<unsigned char*>(p) + sizeof(AstNode);
  auto put = [&](const void* target) {
    const std::int32_t d = distance(p, target);
    std::memcpy(slot, &d, sizeof d);
    slot += sizeof d;
  };
  if (attr) put(attr);
  for (int i = 0; i < arity; ++i) put(given[i]);
  return n;
}

std::string unknownKindLine(int kind) {
  return "AGNOSTO=" + std::to_string(kind) + "\n";
}

void dumpTree(Sink& out, const AstNode* root, long depth, bool parallel) {
  if (!root) return;
  if (parallel && dumpInParallel(out, root, depth + 3)) return;
  DumpStack todo;
  dumpSubtree(out, todo, root, depth + 3);
}

}  // namespace i16c
