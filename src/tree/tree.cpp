#include "tree/tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "symbols/symbols.h"

namespace i16c {

namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
}

// Blocks are mapped in whole huge pages: a large tree then costs a few hundred page faults,
// not one per 4 KiB. Blocks grow with the program, so a small one stays small.
void Arena::refill(std::size_t size) {
  std::size_t bytes = blocks_.empty() ? std::size_t{256} << 10 : std::min(blocks_.back().second * 2, 16 * kHuge);
  while (bytes < size) bytes *= 2;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw Fatal{1, Fatal::Stream::Out, "Out of memory\n"};
  if (bytes >= kHuge) ::madvise(p, bytes, MADV_HUGEPAGE);
  blocks_.emplace_back(p, bytes);
  next_ = static_cast<unsigned char*>(p);
  left_ = bytes;
}

Arena::~Arena() {
  for (auto [p, n] : blocks_) ::munmap(p, n);
}

AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0, AstNode* c1, AstNode* c2,
                 AstNode* c3) {
  auto* n = static_cast<AstNode*>(arena.allocate(sizeof(AstNode)));
  n->kind = static_cast<std::int16_t>(kind);
  n->attr = attr;
  n->child[0] = c0;
  n->child[1] = c1;
  n->child[2] = c2;
  n->child[3] = c3;
  return n;
}

const char* kindName(int kind) {
  switch (kind) {
    case INT: return "INT";
    case astEmptyProgram: return "astEmptyProgram";
    case astProgram: return "astProgram";
    case astEmptyDeclSeq: return "astEmptyDeclSeq";
    case astDeclSeq: return "astDeclSeq";
    case astDecl: return "astDecl";
    case astVarDcltr: return "astVarDcltr";
    case astDcltrSeq: return "astDcltrSeq";
    case astEmptyStmtSeq: return "astEmptyStmtSeq";
    case astStmtSeq: return "astStmtSeq";
    case astExprStmt: return "astExprStmt";
    case astNullStmt: return "astNullStmt";
    case astReadStmt: return "astReadStmt";
    case astPrintStmt: return "astPrintStmt";
    case astDecimConst: return "astDecimConst";
    case astId: return "astId";
    case astMult: return "astMult";
    case astDiv: return "astDiv";
    case astMod: return "astMod";
    case astAdd: return "astAdd";
    case astSub: return "astSub";
    case astGreater: return "astGreater";
    case astGrEq: return "astGrEq";
    case astLess: return "astLess";
    case astLeEq: return "astLeEq";
    case astEq: return "astEq";
    case astNotEq: return "astNotEq";
    case astAssign: return "astAssign";
    default: return nullptr;
  }
}

void dumpTree(Sink& out, const AstNode* root, long depth) {
  std::vector<std::pair<const AstNode*, long>> todo;
  todo.emplace_back(root, depth);
  while (!todo.empty()) {
    auto [node, d] = todo.back();
    todo.pop_back();
    long indent = d + 3;
    if (!node) continue;
    if (const char* name = kindName(node->kind)) {
      if (indent > 0) out.blanks(static_cast<std::size_t>(indent));
      out.put(name);
      if (node->kind == astDecimConst || node->kind == astId) {
        out.put('=');
        out.put(node->attr->name);
      }
      out.put('\n');
    } else {
      out.put("AGNOSTO=");
      out.put(std::to_string(node->kind));
      out.put('\n');
    }
    for (int i = 3; i >= 0; --i)
      if (node->child[i]) todo.emplace_back(node->child[i], indent);
  }
}

}  // namespace i16c
