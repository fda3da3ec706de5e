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

// Each kind's dump line without its indentation: "astAdd\n", or "astId=" for the kinds followed
// by their record's name. Every line is copied as 16 bytes, whatever its length.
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

namespace dump_detail {

// A record's name is copied as this many bytes, its NUL among them, and then cut to length.
constexpr std::size_t kNameCopy = 40;
static_assert(SYM_NAME_MAX + 1 <= kNameCopy && kNameCopy <= sizeof(SymRec) &&
              offsetof(SymRec, name) == 0);

// Blanks are copied from here in 32-byte pieces, up to 31 past the indentation; a line whose
// indentation is more than kFastIndent takes the sink's own blanks.
constexpr std::size_t kFastIndent = 1024;
inline constexpr char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// The most a line written in place may touch, its over-copies included.
constexpr std::size_t kLineReach = kFastIndent + sizeof kBlanks + 16 + kNameCopy;
static_assert(kLineReach <= Sink::kRoom);

// The name's length: its first zero byte, found word by word by the borrow it causes (the
// lowest flagged byte is the first zero).
inline std::size_t nameLength(const char* name) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0;; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, name + i, 8);
      const std::uint64_t zero = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
      if (zero || i + 8 >= SYM_NAME_MAX + 1)
        return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
  } else {
    return std::strlen(name);
  }
}

// The text after the blanks, at p: the kind's piece, then for a named kind the record's name
// and the newline. Returns the end of the line.
inline char* lineText(char* p, const AstNode* node, const DumpLines::Line& line) {
  std::memcpy(p, line.text, sizeof line.text);
  p += line.size;
  if (line.named) {
    const char* name = node->attr()->name;
    std::memcpy(p, name, kNameCopy);
    p += nameLength(name);
    *p++ = '\n';
  }
  return p;
}

inline char* fastBlanks(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += sizeof kBlanks) std::memcpy(p + i, kBlanks, sizeof kBlanks);
  return p + n;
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
      slowLine(node, l, indent);
    }
  }
  [[gnu::noinline]] void slowLine(const AstNode* node, const DumpLines::Line* l, long indent) {
    close();
    if (l) {
      if (indent > 0) out.blanks(static_cast<std::size_t>(indent));
      char* q = out.room(Sink::kRoom);
      out.advance(static_cast<std::size_t>(lineText(q, node, *l) - q));
    } else {
      out.put(unknownKindLine(node->kind));
    }
    open();
  }
};

}  // namespace dump_detail

// The nodes waiting in a subtree's dump: later siblings, each with its indentation.
class DumpStack {
 public:
  struct Entry {
    const AstNode* node;
    long indent;
  };
  bool empty() const { return top_ == 0; }
  // Room for `n` more pushes without a check.
  void reserve(std::size_t n) {
    if (top_ + n > entries_.size()) entries_.resize(std::max(2 * entries_.size(), top_ + n + 64));
  }
  void push(const AstNode* node, long indent) { entries_[top_++] = {node, indent}; }
  Entry pop() { return entries_[--top_]; }

 private:
  std::vector<Entry> entries_;
  std::size_t top_ = 0;
};

// One node's line, written through anything with blanks/room/roomEnd/advance/put.
template <class Out>
void dumpLine(Out& out, const AstNode* node, long indent) {
  dump_detail::Window<Out> w(out);
  w.line(node, indent);
  w.close();
}

// The subtree's lines in pre-order, from a stack of its own: sequences nest to the left
// without bound. A node's first child is taken next at once; only its later children wait on
// the stack. A node reached from several parents is simply dumped under each.
template <class Out>
void dumpSubtree(Out& out, DumpStack& todo, const AstNode* root, long indent) {
  dump_detail::Window<Out> w(out);
  const AstNode* node = root;
  for (;;) {
    w.line(node, indent);
    // The children's slots follow the record's, each a distance in 4-byte units, 0 for none.
    const auto* slots = reinterpret_cast<const unsigned char*>(node + 1) +
                        std::size_t{node->hasAttr} * AstNode::kSlotBytes;
    const AstNode* next = nullptr;
    todo.reserve(AstNode::kMaxChildren);
    for (int i = node->arity - 1; i >= 0; --i) {
      std::int32_t d;
      std::memcpy(&d, slots + static_cast<std::size_t>(i) * AstNode::kSlotBytes, sizeof d);
      if (d == 0) continue;
      if (next) todo.push(next, indent + 3);
      next = reinterpret_cast<const AstNode*>(reinterpret_cast<const unsigned char*>(node) +
                                              static_cast<std::ptrdiff_t>(d) * 4);
      __builtin_prefetch(next);  // the tree is far larger than the caches
    }
    if (next) {
      node = next;
      indent += 3;
    } else {
      if (todo.empty()) break;
      const DumpStack::Entry e = todo.pop();
      node = e.node;
      indent = e.indent;
    }
  }
  w.close();
}

}  // namespace i16c
