// A node's dump line and a subtree's lines in pre-order, written through anything with
// blanks/room/advance/put: the run's sink, or a block of the parallel dump. Private to the tree.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/sink.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// Each kind's dump line without its indentation: "astAdd\n", or "astId=" for the kinds followed
// by their record's name.
struct DumpLines {
  struct Line {
    char text[24];
    unsigned char size;  // 0: not a kind the dump knows
    bool named;
  } of[kLastKind - kFirstKind + 1] = {};
  constexpr DumpLines() {
#define I16C_DUMP_LINE(kind, code, name, dump, handler, unit) \
  set(code, name, DumpForm::dump == DumpForm::Named);
    I16C_NODE_KINDS(I16C_DUMP_LINE)
#undef I16C_DUMP_LINE
  }
  constexpr void set(int kind, std::string_view name, bool named) {
    Line& l = of[kind - kFirstKind];
    l.named = named;
    std::size_t n = 0;
    for (char c : name) l.text[n++] = c;
    l.text[n++] = named ? '=' : '\n';
    l.size = static_cast<unsigned char>(n);
  }
  constexpr const Line* find(int kind) const {
    if (kind < kFirstKind || kind > kLastKind || !of[kind - kFirstKind].size) return nullptr;
    return &of[kind - kFirstKind];
  }
};
inline constexpr DumpLines kDumpLines;

// A node to dump: its whole subtree, or only its own line.
struct DumpEntry {
  const AstNode* node;
  long indent;
  bool whole = true;
};

// One node's line, written through anything with blanks/room/advance/put (a Sink, a block).
template <class Out>
void dumpLine(Out& out, const AstNode* node, long indent) {
  if (const DumpLines::Line* line = kDumpLines.find(node->kind)) {
    if (indent > 0) out.blanks(static_cast<std::size_t>(indent));
    // A line's text after its blanks: a name, '=', a record name of at most 34 characters.
    static_assert(sizeof line->text + sizeof SymRec::name + 1 <= Sink::kRoom);
    char* p = out.room(Sink::kRoom);
    std::memcpy(p, line->text, sizeof line->text);
    std::size_t n = line->size;
    if (line->named) {
      const char* name = node->attr()->name;
      std::size_t k = std::strlen(name);
      std::memcpy(p + n, name, k);
      n += k;
      p[n++] = '\n';
    }
    out.advance(n);
  } else {
    out.put(unknownKindLine(node->kind));
  }
}

// The subtree's lines in pre-order, from a stack of its own: sequences nest to the left
// without bound.
template <class Out>
void dumpSubtree(Out& out, std::vector<DumpEntry>& todo, const AstNode* root, long indent) {
  todo.push_back({root, indent});
  while (!todo.empty()) {
    const DumpEntry e = todo.back();
    todo.pop_back();
    const AstNode* node = e.node;
    dumpLine(out, node, e.indent);
    const long below = e.indent + 3;
    for (int i = node->children() - 1; i >= 0; --i) {
      if (const AstNode* c = node->child(i)) {
        __builtin_prefetch(c);  // the tree is far larger than the caches
        todo.push_back({c, below});
      }
    }
  }
}

}  // namespace i16c
