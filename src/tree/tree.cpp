#include "tree/tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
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

namespace {

// Each kind's dump line without its indentation, precomputed: "astAdd\n", or "astId=" for the
// two kinds followed by their attribute's name.
struct DumpLines {
  static constexpr int kFirst = INT, kLast = astAssign;
  struct Line {
    char text[24];
    unsigned char size;  // 0: not a kind the dump knows
    bool named;
  } of[kLast - kFirst + 1] = {};
  DumpLines() {
    for (int k = kFirst; k <= kLast; ++k) {
      const char* name = kindName(k);
      if (!name) continue;
      Line& l = of[k - kFirst];
      l.named = k == astDecimConst || k == astId;
      std::size_t n = std::strlen(name);
      std::memcpy(l.text, name, n);
      l.text[n++] = l.named ? '=' : '\n';
      l.size = static_cast<unsigned char>(n);
    }
  }
  const Line* find(int kind) const {
    if (kind < kFirst || kind > kLast || !of[kind - kFirst].size) return nullptr;
    return &of[kind - kFirst];
  }
};

}  // namespace

void dumpTree(Sink& out, const AstNode* root, long depth) {
  static const DumpLines lines;
  struct Entry {
    const AstNode* node;
    long indent;
  };
  std::vector<Entry> todo;
  if (root) todo.push_back({root, depth + 3});
  while (!todo.empty()) {
    const Entry e = todo.back();
    todo.pop_back();
    const AstNode* node = e.node;
    if (const DumpLines::Line* line = lines.find(node->kind)) {
      if (e.indent > 0) out.blanks(static_cast<std::size_t>(e.indent));
      // A line's text after its blanks: a name, '=', a record name of at most 34 characters.
      static_assert(sizeof line->text + sizeof node->attr->name + 1 <= Sink::kRoom);
      char* p = out.room(Sink::kRoom);
      std::memcpy(p, line->text, sizeof line->text);
      std::size_t n = line->size;
      if (line->named) {
        const char* name = node->attr->name;
        std::size_t k = std::strlen(name);
        std::memcpy(p + n, name, k);
        n += k;
        p[n++] = '\n';
      }
      out.advance(n);
    } else {
      out.put("AGNOSTO=");
      out.put(std::to_string(node->kind));
      out.put('\n');
    }
    const long below = e.indent + 3;
    for (int i = 3; i >= 0; --i)
      if (node->child[i]) todo.push_back({node->child[i], below});
  }
}

}  // namespace i16c
