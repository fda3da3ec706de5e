// The LALR(1) parser: the grammar's 50 rules with their actions, the automaton built from
// them, and the parse loop.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/position.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

class Scanner;

// The value cell of one grammar symbol: a node and its subtree's size for a nonterminal; for a
// token its code and its text (len bytes, no terminator). `pos` is where the symbol's first
// token begins (with positions on): a rule's $$ is the cell of its $1. `state` is the parser's
// state on top when this cell was pushed: the stack is one array of cells, so that a push steps
// one pointer. Aligned so that a cell is 128 bytes: the loop finds a cell from a rule's length
// with one shift.
struct alignas(32) ParseValue {
  AstNode* node;
  // node->size, kept here so that a parent's size is found without reading its children: a
  // shared leaf (a name's, a literal's) lies far from where the tree grows.
  std::uint32_t size;
  std::int16_t code;
  std::uint8_t len;
  char text[TOKEN_TEXT_MAX + 1];
  SourcePos pos;
  std::int16_t state;  // the parser's, not the actions': state << ROW_SHIFT, its rows' start
  std::string_view lexeme() const { return {text, len}; }
};
static_assert(sizeof(ParseValue) == 128);

// Receives, in source order, each declaration and each statement that is not compound as soon
// as its subtree is complete; the parser never changes such a subtree afterwards.
class UnitSink {
 public:
  virtual void unit(const AstNode* subtree) = 0;

 protected:
  ~UnitSink() = default;
};

struct NameCache;
class LiteralTable;
class SplitParse;

// What the rule actions work on.
struct ParseContext {
  ParseContext(Arena& arena, Symbols& symbols) : arena(arena), symbols(symbols) {}
  Arena& arena;
  Symbols& symbols;
  AstNode* treeRoot = nullptr;
  UnitSink* units = nullptr;
  // The parser's, while it runs: the names' cache, then the literals' in use, in front of
  // `constants`, the records and leaves of short literals.
  NameCache* names = nullptr;
  LiteralTable* constants = nullptr;
  // Every token's place is taken from the scanner, and errors carry theirs.
  bool positions = false;
  // Non-null: the place of each unit (as handed to `units`), in order.
  std::vector<SourcePos>* unitPositions = nullptr;
  // The places of the declarators of the declaration being parsed.
  std::vector<SourcePos> declarators;
  // The second half of the program, parsed on another thread: told when the statements begin,
  // and joined at its hand-off marker.
  SplitParse* split = nullptr;
  SplitParse* awaitingStatements = nullptr;
};

// Parses the whole input as a program, ctx.treeRoot its tree. A syntax error, a stack
// overflow and every semantic error end the run as Fatal, the listing brought up to the last
// token read.
void parseProgram(Scanner& scanner, ParseContext& ctx);

// The automaton, for tests.
struct AutomatonStats {
  int states = 0;
  int consistent = 0;
  int conflicts = 0;
};
AutomatonStats automatonStats();

}  // namespace i16c
