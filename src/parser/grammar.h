// The grammar as one table: each rule's left side, right side and action. Internal to the parser.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "parser/parser.h"

namespace i16c {

// Nonterminals are numbered above every token code.
// clang-format off
enum Nonterminal : int {
  NT_BASE = 1000,
  program = NT_BASE, declSeq, decl, typeSpec, dcltrList, dcltrSeq, dcltr, varDcltr, stmtPart,
  stmtSeq, stmt, stmtBody, basicStmt, exprStmt, readStmt, printStmt, nullStmt, compoundStmt,
  atom, decimConst, idRef, primary, factor, multExpr, addExpr, relExpr, assignExpr, expr,
  NT_END
};
// clang-format on
constexpr int NT_COUNT = NT_END - NT_BASE;

// The records that identifiers of up to eight characters have been found to name, by their
// text, with the leaf node made for each: a leaf never changes once made, so every use of the
// name shares it. Only names found are kept, and a declared name names the same record for the
// rest of the parse, so an entry never goes stale. Small entries, so that the names in use stay
// in the cache between the tree's writes.
struct NameCache {
  struct Entry {
    std::uint64_t text;  // the text's key: its bytes at the top of the word, zeros below
    SymRec* record;
    AstNode* leaf;
  };
  static constexpr int kBits = 10;
  Entry at[1 << kBits] = {};
  // A short text's bytes are all at the top of its key: folded down first, so that more of the
  // factor's bits reach the top of the product.
  Entry& slot(std::uint64_t text) {
    const std::uint64_t folded = text ^ text >> 32;
    return at[static_cast<std::size_t>((folded * 0x9E3779B97F4A7C15u) >> (64 - kBits))];
  }
};

// The record and the leaf of each literal of up to eight digits, by its text: a literal's
// record never changes once made, so every use of the same digits shares both. Every text is
// kept (a program may use tens of thousands of different literals). A text without leading
// zeros whose value is below kDirectBound is decided by its value, and found in a table indexed
// by it, of 4-byte slots: the literal's number, so that the table stays small enough for the
// cache. The others are in an open table by their text that doubles when half full.
class LiteralTable {
 public:
  static constexpr std::uint32_t kDirectBound = 1u << 16;
  // A literal by number (from 1), which finds both its leaf and its record without reading
  // either: the slots of many literals fit the cache. 0: no literal yet.
  struct Slot {
    std::uint32_t leaf;
  };
  // The slot of the text that `value` (below kDirectBound) is written as without leading zeros.
  Slot& byValue(std::uint32_t value) {
    if (value >= direct_.size()) [[unlikely]]
      widen(value);
    return direct_[value];
  }
  AstNode* leaf(Slot s) const {
    const std::uint32_t n = s.leaf - 1;
    return reinterpret_cast<AstNode*>(blocks_[n / kLeafBlock] +
                                      (n % kLeafBlock) * kLiteralLeafBytes);
  }
  SymRec* record(Slot s) const {
    const std::uint32_t n = s.leaf - 1;
    return records_[n / kRecordBlock] + n % kRecordBlock;
  }
  // The slot of the literal that room() gave last.
  Slot newest() const { return {leaves_}; }

  // Room for the next literal's record and its leaf, which share its number. The leaves lie
  // together, in blocks of their own: the dump and the generator meet them all over a large
  // program, and so find most of them in the cache. The records, which they do not read, lie
  // in blocks of their own as well.
  struct Room {
    SymRec* record;
    void* leaf;
  };
  Room room(Arena& arena) {
    const std::uint32_t n = leaves_++;
    if (n % kRecordBlock == 0)
      records_.push_back(static_cast<SymRec*>(arena.allocate(kRecordBlock * sizeof(SymRec))));
    if (n % kLeafBlock == 0)
      blocks_.push_back(
          static_cast<unsigned char*>(arena.allocateSmall(kLeafBlock * kLiteralLeafBytes)));
    return {records_.back() + n % kRecordBlock,
            blocks_.back() + (n % kLeafBlock) * kLiteralLeafBytes};
  }
  // Makes the literal of `room`, given last, in `s`: its leaf, with the record and the digits.
  AstNode* keep(Slot& s, Room room, int kind, LiteralDigits d) {
    AstNode* const l = literalLeaf(room.leaf, kind, room.record, d);
    s = newest();
    return l;
  }

  // The literals by their text.
  using Entry = NameCache::Entry;
  // The entry of `text`, or the free one where it would go (text 0).
  Entry& find(std::uint64_t text) {
    // The product's top bits: a key's low bytes are zeros for a short text.
    const std::size_t mask = at_.size() - 1;
    std::size_t i = static_cast<std::size_t>((text * 0x9E3779B97F4A7C15u) >> shift_);
    while (at_[i].text != text && at_[i].text != 0) i = (i + 1) & mask;
    return at_[i];
  }
  // After a free entry was filled; references from find() are stale afterwards.
  void added() {
    if (++used_ * 2 > at_.size()) grow();
  }

 private:
  void grow() {
    std::vector<Entry> old(at_.size() * 2);
    old.swap(at_);
    --shift_;
    for (const Entry& e : old)
      if (e.text != 0) find(e.text) = e;
  }
  // Up to the next power of two past `value`: the program's literals decide how large it is.
  [[gnu::cold, gnu::noinline]] void widen(std::uint32_t value) {
    direct_.resize(std::max<std::size_t>(1024, std::bit_ceil(std::size_t{value} + 1)));
  }
  std::vector<Slot> direct_;
  std::vector<Entry> at_ = std::vector<Entry>(1024);
  unsigned shift_ = 64 - 10;  // 64 less log2 of the size
  std::size_t used_ = 0;
  static constexpr std::uint32_t kLeafBlock = 4096;   // leaves
  static constexpr std::uint32_t kRecordBlock = 256;  // records
  std::vector<unsigned char*> blocks_;
  std::vector<SymRec*> records_;
  std::uint32_t leaves_ = 0;
};

// $1..$n are v[1]..v[n]. $$ is v[1], the cell that becomes the new top of the stack: the cell
// of $1 itself when the rule is not empty, so an action reads its operands before it sets $$.
// Each action knows its rule's node kind: the loop passes only what it has at hand.
using Action = void (*)(ParseContext& c, ParseValue* v);

struct Rule {
  int lhs;
  int rhs[5];
  int length;
  int kind;       // the kind of the node the action builds; 0: none
  Action action;  // null: $$ is $1, nothing else to do
};

constexpr int RULE_COUNT = 50;
// kRules[r] is rule r; kRules[0] is unused (the automaton adds its own start rule).
extern const Rule kRules[RULE_COUNT + 1];
// kActions[r] is kRules[r].action, in a table of its own that the loop indexes in one step.
extern const std::array<Action, RULE_COUNT + 1> kActions;

}  // namespace i16c
