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
#include "tree/subtree_prefetch.h"
#include "tree/tree.h"

namespace i16c {

// Each kind's dump line without its indentation: "astAdd\n", or "astId=\n" for the kinds
// followed by their record's name (which then overwrites the newline). Every piece is copied as
// 16 bytes, whatever its length. Indexed by the code's low byte above kFirstKind, and an entry
// names its own code, so that one comparison both bounds the kind and finds it known.
struct DumpLines {
  static constexpr int kEntries = 256;
  static_assert(kLastKind - kFirstKind < kEntries);
  static constexpr std::int32_t kNone = INT32_MIN;  // no node's kind
  struct Line {
    char text[16];
    std::int32_t kind = kNone;  // the code this entry is for
    unsigned char size = 0;     // the text before the newline
    bool named = false;
  } of[kEntries] = {};
  constexpr DumpLines() {
#define I16C_DUMP_LINE(kind, code, name, dump, handler, unit) \
  set(code, name, DumpForm::dump == DumpForm::Named);
    I16C_NODE_KINDS(I16C_DUMP_LINE)
#undef I16C_DUMP_LINE
  }
  static constexpr int slot(int kind) { return (kind - kFirstKind) & (kEntries - 1); }
  // A kind's text of 16 bytes or more stops the build here: it writes past `text`.
  constexpr void set(int kind, std::string_view name, bool named) {
    Line& l = of[slot(kind)];
    l.kind = kind;
    l.named = named;
    std::size_t n = 0;
    for (char c : name) l.text[n++] = c;
    if (named) l.text[n++] = '=';
    l.size = static_cast<unsigned char>(n);
    l.text[n] = '\n';
  }
  // The entry that a known kind has, or another one.
  constexpr const Line& at(int kind) const { return of[slot(kind)]; }
  constexpr const Line* find(int kind) const {
    const Line& l = at(kind);
    return l.kind == kind ? &l : nullptr;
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

// A record's name that does not end within its first word is copied as this many bytes, its
// NUL among them, and then cut to length. A named kind's node without a record has kNoName.
constexpr std::size_t kNameCopy = 40;
static_assert(SYM_NAME_MAX + 1 <= kNameCopy && kNameCopy <= sizeof(SymRec) &&
              offsetof(SymRec, name) == 0);
inline constexpr char kNoName[kNameCopy] = {};

// Blanks are set in 16-byte pieces: the first kPiece bytes at once, whatever the indentation,
// then more in 64-byte steps up to a step less one past it (the line's text then overwrites
// them); a line indented by more than kFastIndent takes the writer's own blanks.
constexpr std::size_t kPiece = 128;
constexpr std::size_t kStep = 64;
constexpr std::size_t kFastIndent = 1024;
// The most a line written in place may touch, its over-copies included.
constexpr std::size_t kLineReach = std::max(kPiece, kFastIndent + kStep) + 16 + kNameCopy;
static_assert(kLineReach <= Sink::kRoom);

struct Blank16 {
  char c[16];
};
inline constexpr Blank16 kBlank16 = [] {
  Blank16 b{};
  for (char& c : b.c) c = ' ';
  return b;
}();

// The blanks of a line indented by at most kPiece.
inline char* pieceBlanks(char* p, std::size_t n) {
  const Blank16 b = kBlank16;
  for (std::size_t i = 0; i < kPiece; i += sizeof b) std::memcpy(p + i, &b, sizeof b);
  return p + n;
}

// The rest of them, past the piece, up to kFastIndent.
inline char* moreBlanks(char* p, std::size_t n) {
  const Blank16 b = kBlank16;
  for (std::size_t i = kPiece; i < n; i += kStep)
    for (std::size_t j = 0; j < kStep; j += sizeof b) std::memcpy(p + i + j, &b, sizeof b);
  return p + n;
}

// c ? a : b, without a branch: which of a named kind's nodes hold a literal's digits follows
// no order a predictor learns.
inline const char* pick(bool c, const char* a, const char* b) {
  const std::uintptr_t m = -static_cast<std::uintptr_t>(c);
  return reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(a) & m) |
                                       (reinterpret_cast<std::uintptr_t>(b) & ~m));
}

// What follows the kind's piece, at p (its end): the record's name for a named kind (or the
// digits that a literal's leaf holds) and the newline. Returns the end of the line.
inline char* lineTail(char* p, const AstNode* node, const DumpLines::Line& line) {
  const bool digits = node->form & AstNode::kLiteral;
  if (!line.named && !digits) return p + 1;  // the piece's own newline
  const SymRec* r = node->attr();
  const char* name = r ? r->name : kNoName;
  // The digits, or most names, end within their first word: it alone is copied, and its zero
  // byte found (none in eight digits).
  const char* text = pick(digits, node->digitsText(), name);
  std::uint64_t w;
  std::memcpy(&w, text, sizeof w);
  const std::uint64_t zero = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
  if (std::endian::native == std::endian::little && (zero != 0 || digits)) [[likely]] {
    std::memcpy(p, &w, sizeof w);
    p += static_cast<std::size_t>(std::countr_zero(zero)) / 8;
  } else if (LiteralDigits d; node->literal(d)) {
    p = d.write(p);
  } else {
    std::memcpy(p, name, kNameCopy);
    p += nameLength(name);
  }
  *p++ = '\n';
  return p;
}

// The text after the blanks, at p: the kind's piece and its tail.
inline char* lineText(char* p, const AstNode* node, const DumpLines::Line& line) {
  std::memcpy(p, line.text, sizeof line.text);
  return lineTail(p + line.size, node, line);
}

// Where a window stands: lines are formed at `p`; the writer has heard of those from `start`.
struct WindowAt {
  char* start;
  char* p;
  char* limit;  // a line written in place starts at or before this
};

template <class Out>
WindowAt openWindow(Out& out) {
  char* start = out.room(Sink::kRoom);
  return {start, start, out.roomEnd() - kLineReach};
}

// The line that does not fit the window, by the writer's own calls; the window is reopened
// after it.
template <class Out>
[[gnu::noinline]] WindowAt slowLine(Out& out, WindowAt w, const AstNode* node, long indent) {
  out.advance(static_cast<std::size_t>(w.p - w.start));
  if (const DumpLines::Line* l = kDumpLines.find(node->kind)) {
    if (indent > 0) out.blanks(static_cast<std::size_t>(indent));
    char* q = out.room(Sink::kRoom);
    out.advance(static_cast<std::size_t>(lineText(q, node, *l) - q));
  } else {
    out.put(unknownKindLine(node->kind));
  }
  return openWindow(out);
}

// One node's line at the window, which its caller keeps in registers between lines; the writer
// hears of the lines only when the window runs short.
template <class Out>
inline void windowLine(Out& out, WindowAt& w, const AstNode* node, long indent) {
  const DumpLines::Line& l = kDumpLines.at(node->kind);
  const std::size_t n = static_cast<std::size_t>(indent);
  if (l.kind == node->kind && w.p <= w.limit) [[likely]] {
    if (n <= kPiece) [[likely]] {
      w.p = lineText(pieceBlanks(w.p, n), node, l);
      return;
    }
    if (n <= kFastIndent) {
      pieceBlanks(w.p, n);
      w.p = lineText(moreBlanks(w.p, n), node, l);
      return;
    }
  }
  w = slowLine(out, w, node, indent);
}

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
  dump_detail::WindowAt w = dump_detail::openWindow(out);
  dump_detail::windowLine(out, w, node, indent);
  out.advance(static_cast<std::size_t>(w.p - w.start));
}

namespace dump_detail {

// The walk's last entry on the stack: a node of no kind the dump knows, so that only the rare
// path of a line asks whether the walk is over.
inline constexpr AstNode kStop{-32768, 0, 0, 1};
static_assert(kDumpLines.find(-32768) == nullptr);

// What a child's slot (not 0) refers to.
inline const AstNode* slotNode(const AstNode* node, std::int32_t d) {
  return static_cast<const AstNode*>(AstNode::target(node, d));
}

}  // namespace dump_detail

// How the walk asks for the tree's memory ahead of it. The tree is built bottom-up, so the rest
// of a node's subtree lies in the bytes just below it: a walk on a processor of its own asks for
// those. The parallel dump's helpers ask only for a few lines either side of each node; asking
// for more took memory from the generator, which runs beside them, and slowed the run.
enum class DumpFetch { Subtrees, Near };
constexpr std::uintptr_t kNearBytes = 256;
inline void nearFetch(const AstNode* node) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node);
  __builtin_prefetch(reinterpret_cast<const void*>(at - kNearBytes));
  __builtin_prefetch(reinterpret_cast<const void*>(at + kNearBytes));
}

// The subtree's lines in pre-order, from a stack of its own: sequences nest to the left
// without bound. A node reached from several parents is simply dumped under each.
template <class Out, DumpFetch fetch = DumpFetch::Subtrees>
void dumpSubtree(Out& out, DumpStack& todo, const AstNode* root, long indent) {
  using dump_detail::kStop;
  using dump_detail::slotNode;
  dump_detail::WindowAt w = dump_detail::openWindow(out);
  DumpStack::Entry* top = todo.reserve(todo.base(), 1 + AstNode::kMaxChildren);
  // Room for a node's children is asked for only when top passes this.
  DumpStack::Entry* full = todo.end() - AstNode::kMaxChildren;
  *top++ = {&kStop, 0};
  const AstNode* node = root;
  SubtreePrefetch below;
  for (;;) {
    const DumpLines::Line& l = kDumpLines.at(node->kind);
    const std::size_t n = static_cast<std::size_t>(indent);
    if (l.kind == node->kind && w.p <= w.limit && n <= dump_detail::kPiece) [[likely]] {
      char* p = dump_detail::pieceBlanks(w.p, n);
      std::memcpy(p, l.text, sizeof l.text);
      p += l.size;
      // Whether the node is a leaf is the one thing here that follows no order; a leaf's line
      // and its walk's next step are taken on a path of their own, where nearly every line has a
      // name or digits and every inner node's line has neither.
      if (node->arity == 0) {
        w.p = dump_detail::lineTail(p, node, l);
        --top;
        node = top->node;
        indent = top->indent;
        if constexpr (fetch == DumpFetch::Near) nearFetch(node);
        continue;
      }
      w.p = dump_detail::lineTail(p, node, l);
    } else {
      if (node == &kStop) break;
      dump_detail::windowLine(out, w, node, indent);
    }
    // The first child is taken next at once; only the later ones wait on the stack, the last
    // lowest. Nearly every node has at most two children, and the last slot is never empty.
    const unsigned arity = node->arity;
    // A branch, not arithmetic on the form: nodes with children rarely hold a record, and the
    // next node's address then waits on one load less.
    const auto* s = reinterpret_cast<const unsigned char*>(node + 1);
    if (node->form & AstNode::kAttr) [[unlikely]] {
      s += AstNode::kSlotBytes;
      asm("" : "+r"(s));  // kept a branch: the compiler would make it a select
    }
    std::int32_t d0 = 0;
    if (arity) {
      std::memcpy(&d0, s, sizeof d0);
      // One of three nodes or fewer (an operator over two leaves) lies within what was asked
      // for above it, or among the shared leaves.
      if (fetch == DumpFetch::Subtrees && node->size > 3) below.below(node);
    }
    if (arity > 1) {
      if (top > full) [[unlikely]] {
        top = todo.reserve(top, AstNode::kMaxChildren);
        full = todo.end() - AstNode::kMaxChildren;
      }
      if (arity == 2) [[likely]] {
        std::int32_t d1;
        std::memcpy(&d1, s + 4, sizeof d1);
        *top++ = {slotNode(node, d1), indent + 3};
      } else {
        for (int i = static_cast<int>(arity) - 1; i > 0; --i) {
          std::int32_t d;
          std::memcpy(&d, s + 4 * i, sizeof d);
          if (d != 0) *top++ = {slotNode(node, d), indent + 3};
        }
      }
    }
    if (d0 != 0) {
      node = slotNode(node, d0);
      indent += 3;
    } else {
      --top;
      node = top->node;
      indent = top->indent;
    }
    if constexpr (fetch == DumpFetch::Near) nearFetch(node);
  }
  out.advance(static_cast<std::size_t>(w.p - w.start));
}

}  // namespace i16c
