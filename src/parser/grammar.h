// The grammar as one table: each rule's left side, right side and action. Internal to the parser.
#pragma once
#include <array>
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
  Entry& slot(std::uint64_t text) {
    return at[static_cast<std::size_t>((text * 0x9E3779B97F4A7C15u) >> (64 - kBits))];
  }
};

// The record and the leaf of each literal of up to eight digits, by its text: a literal's
// record never changes once made, so every use of the same digits shares both. Every text is
// kept (a program may use tens of thousands of different literals), in an open table that
// doubles when half full.
class LiteralTable {
 public:
  // Room for a literal's leaf. The leaves lie together, in blocks of their own: the dump and
  // the generator meet them all over a large program, and so find most of them in the cache.
  void* leafRoom(Arena& arena) {
    if (leafLeft_ < kLiteralLeafBytes) {
      leafNext_ = static_cast<unsigned char*>(arena.allocateSmall(kLeafBlock));
      leafLeft_ = kLeafBlock;
    }
    void* p = leafNext_;
    leafNext_ += kLiteralLeafBytes;
    leafLeft_ -= kLiteralLeafBytes;
    return p;
  }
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
  std::vector<Entry> at_ = std::vector<Entry>(1024);
  unsigned shift_ = 64 - 10;  // 64 less log2 of the size
  std::size_t used_ = 0;
  static constexpr std::size_t kLeafBlock = 4096 * kLiteralLeafBytes;
  unsigned char* leafNext_ = nullptr;
  std::size_t leafLeft_ = 0;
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
