// A node's dump line and a subtree's lines in pre-order, written through anything with
// blanks/room/roomEnd/advance/put: the run's sink, or a block of the parallel dump. Private to
// the tree.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/sink.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// Each kind's dump line without its indentation and newline: "astAdd", or "astId=" for the
// kinds followed by their record's name. Every piece is copied as 16 bytes, whatever its length.
struct DumpLines {
  struct Line {
    char text[16];
    unsigned char size;  // 0: not a kind the dump knows
    bool named;
  } of[kLastKind - kFirstKind + 1] = {};
  constexpr DumpLines() {
#define I16C_DUMP_LINE(kind, code, name, dump, handler, unit) \
  set(code, name, DumpForm::dump == DumpForm::Named);
    I16C_NODE_KINDS(I16C_DUMP_LINE)
#undef I16C_DUMP_LINE
  }
  // A kind's text longer than 16 bytes stops the build here: it writes past `text`.
  constexpr void set(int kind, std::string_view name, bool named) {
    Line& l = of[kind - kFirstKind];
    l.named = named;
    std::size_t n = 0;
    for (char c : name) l.text[n++] = c;
    if (named) l.text[n++] = '=';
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

namespace dump_detail {

// A record's name is copied as this many bytes, its NUL among them, and then cut to length. A
// kind without a name copies kNoName instead, so that every line takes the same steps.
constexpr std::size_t kNameCopy = 40;
static_assert(SYM_NAME_MAX + 1 <= kNameCopy && kNameCopy <= sizeof(SymRec) &&
              offsetof(SymRec, name) == 0);
inline constexpr char kNoName[kNameCopy] = {};

// Blanks are copied from here in whole pieces, up to a piece less one past the indentation
// (the line's text then overwrites them); a line indented by more than kFastIndent takes the
// sink's own blanks.
constexpr std::size_t kFastIndent = 1024;
inline constexpr auto kBlanks = [] {
  struct {
    char c[64];
  } b{};
  for (char& c : b.c) c = ' ';
  return b;
}();
// The most a line written in place may touch, its over-copies included.
constexpr std::size_t kLineReach = kFastIndent + sizeof kBlanks + 16 + kNameCopy;
static_assert(kLineReach <= Sink::kRoom);

// The record's name, or kNoName for a kind without one.
inline const char* nameOf(const AstNode* node, const DumpLines::Line& line) {
  const SymRec* r = line.named ? node->attr() : nullptr;
  return r ? r->name : kNoName;
}

// The text after the blanks, at p: the kind's piece, the record's name for a named kind (or the
// digits that a literal's leaf holds), and the newline. Returns the end of the line.
inline char* lineText(char* p, const AstNode* node, const DumpLines::Line& line) {
  std::memcpy(p, line.text, sizeof line.text);
  p += line.size;
  if (LiteralDigits d; node->literal(d)) {
    p = d.write(p);
  } else {
    const char* name = nameOf(node, line);
    std::memcpy(p, name, kNameCopy);
    p += nameLength(name);
  }
  *p++ = '\n';
  return p;
}

inline char* fastBlanks(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += sizeof kBlanks) std::memcpy(p + i, &kBlanks, sizeof kBlanks);
  return p + n;
}

// The line that does not fit the window, by the writer's own calls; the window is reopened
// after it (start and the returned cursor).
template <class Out>
[[gnu::noinline]] char* slowLine(Out& out, char*& start, char* p, const AstNode* node,
                                 const DumpLines::Line* l, long indent) {
  out.advance(static_cast<std::size_t>(p - start));
  if (l) {
    if (indent > 0) out.blanks(static_cast<std::size_t>(indent));
    char* q = out.room(Sink::kRoom);
    out.advance(static_cast<std::size_t>(lineText(q, node, *l) - q));
  } else {
    out.put(unknownKindLine(node->kind));
  }
  start = out.room(Sink::kRoom);
  return start;
}

// A window onto the writer's free space, kept in registers between lines: lines are formed at
// `p`, and the writer hears of them only when the window runs short.
template <class Out>
struct Window {
  Out& out;
  char* start;
  char* p;
  char* limit;  // a line written in place starts at or before this
  explicit Window(Out& o) : out(o) { open(); }
  void open() {
    start = p = out.room(Sink::kRoom);
    limit = out.roomEnd() - kLineReach;
  }
  void close() { out.advance(static_cast<std::size_t>(p - start)); }
  // One node's line.
  void line(const AstNode* node, long indent) {
    const DumpLines::Line* l = kDumpLines.find(node->kind);
    if (l && p <= limit && static_cast<unsigned long>(indent) <= kFastIndent) [[likely]] {
      p = lineText(fastBlanks(p, static_cast<std::size_t>(indent)), node, *l);
    } else {
      p = slowLine(out, start, p, node, l, indent);
      limit = out.roomEnd() - kLineReach;
    }
  }
};

}  // namespace dump_detail

// The nodes waiting in a subtree's dump, each with its indentation; kept as a bare array so
// that pushes need no checks of their own.
class DumpStack {
 public:
  struct Entry {
    const AstNode* node;
    long indent;
  };
  Entry* base() { return entries_.data(); }
  // Room for `n` more entries above `top`; returns where top now is.
  Entry* reserve(Entry* top, std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(top - entries_.data());
    if (used + n > entries_.size()) [[unlikely]]
      entries_.resize(std::max(2 * entries_.size(), used + n + 64));
    return entries_.data() + used;
  }
  Entry* end() { return entries_.data() + entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// One node's line, written through anything with blanks/room/roomEnd/advance/put.
template <class Out>
void dumpLine(Out& out, const AstNode* node, long indent) {
  dump_detail::Window<Out> w(out);
  w.line(node, indent);
  w.close();
}

// The tree is built bottom-up, so a subtree's nodes lie together in creation order, and the
// dump, taking them in pre-order, mostly steps a few cache lines back or forth.
constexpr std::uintptr_t kNearBytes = 256;

// The subtree's lines in pre-order, from a stack of its own: sequences nest to the left
// without bound. A node reached from several parents is simply dumped under each.
template <class Out>
void dumpSubtree(Out& out, DumpStack& todo, const AstNode* root, long indent) {
  dump_detail::Window<Out> w(out);
  DumpStack::Entry* base = todo.base();
  DumpStack::Entry* top = base;
  DumpStack::Entry* end = todo.end();
  const AstNode* node = root;
  for (;;) {
    w.line(node, indent);
    if (end - top < AstNode::kMaxChildren) [[unlikely]] {
      top = todo.reserve(top, AstNode::kMaxChildren);
      base = todo.base();
      end = todo.end();
    }
    // The first child is taken next at once; only the later ones wait on the stack.
    const AstNode* next = nullptr;
    for (int i = node->children() - 1; i >= 0; --i) {
      const AstNode* c = node->child(i);
      if (!c) [[unlikely]]
        continue;
      if (next) *top++ = {next, indent + 3};
      next = c;
      __builtin_prefetch(next);  // the tree is far larger than the caches
    }
    if (next) {
      node = next;
      indent += 3;
    } else {
      if (top == base) break;
      --top;
      node = top->node;
      indent = top->indent;
    }
    // Most of what follows a node in the dump lies within a few lines on either side of it.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node);
    __builtin_prefetch(reinterpret_cast<const void*>(at - kNearBytes));
    __builtin_prefetch(reinterpret_cast<const void*>(at + kNearBytes));
  }
  w.close();
}

}  // namespace i16c
