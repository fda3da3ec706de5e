// Syntax tree nodes, their kind codes and the tree dump.
#pragma once
#include <cstdint>
#include <string>

#include "base/arena.h"
#include "base/sink.h"
#include "tree/kinds.h"

namespace i16c {

struct SymRec;

struct AstNode {
  std::int16_t kind;
  // Nodes in this subtree, itself included (saturating): lets the dump share a large tree out
  // among threads without walking it first. It lies in what would be padding.
  std::uint32_t size;
  SymRec* attr;
  AstNode* child[4];
};

AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0 = nullptr, AstNode* c1 = nullptr,
                 AstNode* c2 = nullptr, AstNode* c3 = nullptr);

// Pre-order listing, the node's line indented by depth + 3 blanks. Iterative: sequences nest
// to the left without bound. With `parallel`, a large tree is rendered by helper threads in
// bounded blocks, written in order; the bytes are the same.
void dumpTree(Sink& out, const AstNode* node, long depth, bool parallel = false);

// The line that a node of a kind no phase knows stands for, in the dump and from the
// generator: "AGNOSTO=" and the code.
std::string unknownKindLine(int kind);

}  // namespace i16c
