// Syntax tree nodes, their kind codes and the tree dump.
#pragma once
#include <cstdint>

#include "base/arena.h"
#include "base/sink.h"
#include "base/tokens.h"

namespace i16c {

struct SymRec;

enum AstKind : std::int16_t {
  astEmptyProgram = 399,
  astProgram = 400,
  astEmptyDeclSeq = 401,
  astDeclSeq = 402,
  astDecl = 403,
  astVarDcltr = 404,
  astDcltrSeq = 406,
  astEmptyStmtSeq = 410,
  astStmtSeq = 411,
  astExprStmt = 412,
  astNullStmt = 413,
  astReadStmt = 414,
  astPrintStmt = 415,
  astDecimConst = 416,
  astId = 417,
  astMult = 421,
  astDiv = 422,
  astMod = 423,
  astAdd = 424,
  astSub = 425,
  astGreater = 426,
  astGrEq = 427,
  astLess = 428,
  astLeEq = 429,
  astEq = 430,
  astNotEq = 431,
  astAssign = 434,
};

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

// The dump line of a kind ("astAdd"), or null when the kind is not one the parser builds.
const char* kindName(int kind);

}  // namespace i16c
