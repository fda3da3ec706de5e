// The grammar as one table: each rule's left side, right side and action. Internal to the parser.
#pragma once
#include <cstdint>
#include <initializer_list>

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
// text. Only names found are kept, and a declared name names the same record for the rest of
// the parse, so an entry never goes stale. Small entries, so that the names in use stay in the
// cache between the tree's writes. The same cache, kept apart, holds the records of literals
// of up to eight digits: a literal's record is never changed once made, so every use of the
// same digits can share one. Each entry also keeps the leaf node made for that record: a leaf
// is never changed once made either, so every use shares it (the tree's leaves are shared).
struct NameCache {
  struct Entry {
    std::uint64_t text;  // zero beyond its end
    SymRec* record;
    AstNode* leaf;
  };
  static constexpr int kBits = 10;
  Entry at[1 << kBits] = {};
  Entry& slot(std::uint64_t text) {
    return at[static_cast<std::size_t>((text * 0x9E3779B97F4A7C15u) >> (64 - kBits))];
  }
};

// $1..$n are v[1]..v[n]. $$ is `out`, the cell that becomes the new top of the stack: the cell
// of $1 itself when the rule is not empty, so an action reads its operands before it sets $$.
// `kind` is the rule's node kind.
using Action = void (*)(ParseContext& c, const ParseValue* v, ParseValue& out, int kind);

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

}  // namespace i16c
