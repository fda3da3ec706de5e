/*
 * Writes a syntax tree as a DOT graph: a statement for each node visited, then the edge from its
 * parent. The walk keeps its own stack, so a deep tree does not use up the call stack, and each
 * entry carries its parent's id for the edge.
 */
#include "tree/dot.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "symbols/symbols.h"

namespace i16c {

namespace {

// The 'n' and at most 20 digits of a 64-bit number fit the 24 bytes, so to_chars has room; id 12
// gives n12.
void putId(Sink& out, std::uint64_t id) {
  char digits[24];
  digits[0] = 'n';
  const auto end = std::to_chars(digits + 1, digits + sizeof digits, id).ptr;
  out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Text inside a quoted DOT string.
void putEscaped(Sink& out, std::string_view text) {
  for (char c : text) {
    if (c == '"' || c == '\\') out.put('\\');
    out.put(c);
  }
}

}  // namespace

void dotTree(Sink& out, const AstNode* root) {
  out.put("digraph tree {\n  ordering=out;\n  node [shape=box, fontname=\"monospace\"];\n");
  struct Entry {
    const AstNode* node;
    std::uint64_t parent;  // 0: the root, which has none; ids start at 1
  };
  std::vector<Entry> todo;
  if (root) todo.push_back({root, 0});
  std::uint64_t next = 1;
  while (!todo.empty()) {
    const Entry e = todo.back();
    todo.pop_back();
    const AstNode* n = e.node;
    // Ids are given per visit, so a node reached from two parents is drawn twice.
    const std::uint64_t id = next++;
    out.put("  ");
    putId(out, id);
    out.put(" [label=\"");
    if (const char* name = kindName(n->kind)) {
      out.put(name);
      if ((n->kind == astId || n->kind == astDecimConst) && n->attr()) {
        out.put('=');
        putEscaped(out, n->attr()->name);
      }
    } else {
      std::string line = unknownKindLine(n->kind);
      line.pop_back();
      putEscaped(out, line);
    }
    out.put("\"];\n");
    if (e.parent != 0) {
      out.put("  ");
      putId(out, e.parent);
      out.put(" -> ");
      putId(out, id);
      out.put(";\n");
    }
    // Pushed last to first, so that the first child is popped and numbered next; empty slots are
    // skipped.
    for (int i = n->children() - 1; i >= 0; --i)
      if (const AstNode* c = n->child(i)) todo.push_back({c, id});
  }
  out.put("}\n");
}

}  // namespace i16c
