// Syntax tree nodes, their kind codes and the tree dump.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/arena.h"
#include "base/sink.h"
#include "tree/kinds.h"

namespace i16c {

struct SymRec;

// A literal of up to eight digits as its leaf holds it: their value and their count. The dump
// and the generator take the digits from here rather than from the literal's record, four times
// the leaf's size: a large program meets its literals all over, and their leaves, kept
// together, stay in the cache.
struct LiteralDigits {
  std::uint32_t value;  // below 10^8
  unsigned count;       // 1 to 8, leading zeros included
  // The digits as written, the first in the lowest byte, the bytes past them zero.
  std::uint64_t text() const {
    // Eight digits of the value, two 4-digit halves split into pairs and the pairs into digits,
    // each step on all lanes of the word at once.
    std::uint64_t x = value / 10000 | std::uint64_t{value % 10000} << 32;
    std::uint64_t q = (x * 10486) >> 20 & 0x0000007F0000007Fu;  // a lane / 100
    x = q | (x - q * 100) << 16;
    q = (x * 103) >> 10 & 0x000F000F000F000Fu;  // a lane / 10
    x = (q | (x - q * 10) << 8) | 0x3030303030303030u;
    return x >> (8 * (8 - count));
  }
  // Writes the digits at p, and eight bytes in all; returns the end of the digits.
  char* write(char* p) const {
    std::uint64_t t = text();
    if constexpr (std::endian::native == std::endian::big) t = __builtin_bswap64(t);
    std::memcpy(p, &t, sizeof t);
    return p + count;
  }
};

// A node is this header followed by its 4-byte slots: the record's when it has one, then its
// children up to the last one present, then a literal's digits when it holds them. A slot holds
// the distance from the node to what it refers to, in 4-byte units; 0 stands for none, as
// nothing refers to itself. A leaf of the statement sequence takes 8 bytes, a name 12, an
// operator 16, a literal of up to eight digits 24.
struct alignas(4) AstNode {
  std::int16_t kind;
  std::uint8_t arity;  // child slots
  std::uint8_t form;   // kAttr: the first slot holds a record; kLiteral: a literal's digits follow
  // Nodes in this subtree, itself included (saturating): lets the dump share a large tree out
  // among threads without walking it first.
  std::uint32_t size;

  static constexpr int kMaxChildren = 4;
  static constexpr std::size_t kSlotBytes = sizeof(std::int32_t);
  static constexpr std::uint8_t kAttr = 1, kLiteral = 2;

  SymRec* attr() const {
    if (!(form & kAttr)) return nullptr;
    return static_cast<SymRec*>(at(0));
  }
  int children() const { return arity; }
  // Null for a child the node does not have.
  const AstNode* child(int i) const {
    if (i >= arity) return nullptr;
    return static_cast<const AstNode*>(at((form & kAttr) + i));
  }
  // Child i of a node that holds no record, read from its slot's place without the node's form.
  const AstNode* bareChild(int i) const { return static_cast<const AstNode*>(at(i)); }
  // Whether the node holds a literal's digits, and if so which.
  bool literal(LiteralDigits& d) const {
    if (!(form & kLiteral)) return false;
    std::uint32_t w;
    std::memcpy(
        &w, reinterpret_cast<const unsigned char*>(this + 1) + ((form & kAttr) + arity) * sizeof w,
        sizeof w);
    d = {w & kValueMask, w >> kCountShift};
    return true;
  }
  // Of a node that holds a literal's digits: their text, eight bytes (LiteralDigits::text as
  // stored), which follows them.
  const char* digitsText() const {
    return reinterpret_cast<const char*>(this + 1) + ((form & kAttr) + arity + 1) * kSlotBytes;
  }
  // The same as LiteralDigits::text gives it.
  std::uint64_t digitsWord() const {
    std::uint64_t t;
    std::memcpy(&t, digitsText(), sizeof t);
    if constexpr (std::endian::native == std::endian::big) t = __builtin_bswap64(t);
    return t;
  }
  static constexpr unsigned kCountShift = 27;
  static constexpr std::uint32_t kValueMask = (std::uint32_t{1} << kCountShift) - 1;

  // For a tree built in parts: child i (present) becomes `to`, which is not null.
  inline void relink(int i, const AstNode* to);
  // The size counted again from the children's.
  void recount() {
    std::uint64_t n = 1;
    for (int i = 0; i < arity; ++i)
      if (const AstNode* c = child(i)) n += c->size;
    size = saturated(n);
  }
  static std::uint32_t saturated(std::uint64_t n) {
    return static_cast<std::uint32_t>(n < UINT32_MAX ? n : UINT32_MAX);
  }
  // What a slot of the node at `from` holding the distance d (not 0) refers to.
  static void* target(const void* from, std::int32_t d) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(from)) +
           static_cast<std::ptrdiff_t>(d) * 4;
  }

 private:
  void* at(int slot) const {
    std::int32_t d;
    std::memcpy(&d, reinterpret_cast<const unsigned char*>(this + 1) + slot * sizeof d, sizeof d);
    if (d == 0) return nullptr;
    return target(this, d);
  }
};
static_assert(sizeof(AstNode) == 8);

namespace detail {
// The slot for `target` in the node at `node`. A distance too far for a slot counts as running
// out of memory.
[[noreturn, gnu::cold]] void distanceTooFar();
// The slot, and in `far` a word that is not zero if the distance is not within [-2^31, 2^31)
// slots: one test for all of a node's slots. Nodes and records are 4-byte aligned, so every
// distance is a whole number of slots.
inline std::int32_t slotFor(const void* node, const void* target, std::uint64_t& far) {
  if (!target) return 0;
  const std::int64_t d =
      static_cast<const unsigned char*>(target) - static_cast<const unsigned char*>(node);
  const std::uint64_t u = static_cast<std::uint64_t>(d);
  far |= (u + (std::uint64_t{1} << 33)) >> 34;
  return static_cast<std::int32_t>(d >> 2);
}
inline std::int32_t distance(const void* node, const void* target) {
  std::uint64_t far = 0;
  const std::int32_t d = slotFor(node, target, far);
  if (far != 0) [[unlikely]]
    distanceTooFar();
  return d;
}
}  // namespace detail

inline void AstNode::relink(int i, const AstNode* to) {
  const std::int32_t d = detail::distance(this, to);
  std::memcpy(reinterpret_cast<unsigned char*>(this + 1) + ((form & kAttr) + i) * sizeof d, &d,
              sizeof d);
}

// A node of the subtree size given, made at `room`, 4-byte aligned and nodeBytes() long for the
// same arguments: a caller that has its children's sizes at hand need not read them from the
// children, which may lie far off. Inline: the parser makes one for nearly every rule it
// reduces, and at each call most arguments are known to be null. Written out child by child
// rather than as a loop, so that the tests of the children known at the call drop out.
inline AstNode* newNodeOfSize(void* room, std::uint32_t size, int kind, SymRec* attr,
                              AstNode* c0 = nullptr, AstNode* c1 = nullptr, AstNode* c2 = nullptr,
                              AstNode* c3 = nullptr) {
  const int arity = c3 ? 4 : c2 ? 3 : c1 ? 2 : c0 ? 1 : 0;
  auto* n = static_cast<AstNode*>(room);
  n->kind = static_cast<std::int16_t>(kind);
  n->arity = static_cast<std::uint8_t>(arity);
  n->form = attr ? AstNode::kAttr : 0;
  n->size = size;
  auto* slot = static_cast<unsigned char*>(room) + sizeof(AstNode);
  std::uint64_t far = 0;
  auto put = [&](const void* target) {
    const std::int32_t d = detail::slotFor(room, target, far);
    std::memcpy(slot, &d, sizeof d);
    slot += sizeof d;
  };
  if (attr) put(attr);
  if (arity > 0) put(c0);
  if (arity > 1) put(c1);
  if (arity > 2) put(c2);
  if (arity > 3) put(c3);
  if (far != 0) [[unlikely]]
    detail::distanceTooFar();
  return n;
}
// The size of a subtree: the node and its children's subtrees (a child not present adds
// nothing), saturating.
inline std::uint32_t subtreeSize(std::uint64_t children) {
  return AstNode::saturated(1 + children);
}
// The same, its size counted from the children's.
inline AstNode* newNode(void* room, int kind, SymRec* attr, AstNode* c0 = nullptr,
                        AstNode* c1 = nullptr, AstNode* c2 = nullptr, AstNode* c3 = nullptr) {
  std::uint64_t children = 0;
  if (c0) children += c0->size;
  if (c1) children += c1->size;
  if (c2) children += c2->size;
  if (c3) children += c3->size;
  return newNodeOfSize(room, subtreeSize(children), kind, attr, c0, c1, c2, c3);
}
inline std::size_t nodeBytes(SymRec* attr, AstNode* c0 = nullptr, AstNode* c1 = nullptr,
                             AstNode* c2 = nullptr, AstNode* c3 = nullptr) {
  const int arity = c3 ? 4 : c2 ? 3 : c1 ? 2 : c0 ? 1 : 0;
  return sizeof(AstNode) + static_cast<std::size_t>((attr ? 1 : 0) + arity) * AstNode::kSlotBytes;
}
inline AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0 = nullptr,
                        AstNode* c1 = nullptr, AstNode* c2 = nullptr, AstNode* c3 = nullptr) {
  return newNode(arena.allocateSmall(nodeBytes(attr, c0, c1, c2, c3)), kind, attr, c0, c1, c2, c3);
}

// A literal's leaf that holds its digits beside its record (not null), made at `room`, 4-byte
// aligned and kLiteralLeafBytes long: the record's leaf, with the digits in a slot after it and
// their text after that, which the dump copies as it is.
constexpr std::size_t kLiteralLeafBytes =
    sizeof(AstNode) + 2 * AstNode::kSlotBytes + sizeof(std::uint64_t);
inline AstNode* literalLeaf(void* room, int kind, SymRec* attr, LiteralDigits digits) {
  AstNode* n = newNode(room, kind, attr);
  n->form |= AstNode::kLiteral;
  const std::uint32_t w = digits.value | digits.count << AstNode::kCountShift;
  auto* slot = static_cast<unsigned char*>(room) + nodeBytes(attr);
  std::memcpy(slot, &w, sizeof w);
  std::uint64_t t = digits.text();
  if constexpr (std::endian::native == std::endian::big) t = __builtin_bswap64(t);
  std::memcpy(slot + sizeof w, &t, sizeof t);
  return n;
}

// Pre-order listing, the node's line indented by depth + 3 blanks. Iterative: sequences nest
// to the left without bound. With `parallel`, a large tree is rendered by helper threads in
// bounded blocks, written in order; the bytes are the same.
void dumpTree(Sink& out, const AstNode* node, long depth, bool parallel = false);

// The line that a node of a kind no phase knows stands for, in the dump and from the
// generator: "AGNOSTO=" and the code.
std::string unknownKindLine(int kind);

}  // namespace i16c
