// The LALR(1) automaton of the grammar, built once from the rule table. Internal to the parser.
#pragma once
#include <cstdint>
#include <vector>

#include "base/tokens.h"
#include "parser/grammar.h"

namespace i16c {

struct Automaton {
  int states = 0;
  int initial = 0;
  int final = 0;
  // action[s * TOKEN_LIMIT + t]: 0 error, s + 1 shift to state s, -r reduce by rule r.
  std::vector<std::int16_t> action;
  // next state after reducing to nonterminal n in state s: gotos[s * NT_COUNT + n - NT_BASE].
  std::vector<std::int16_t> gotos;
  // The one rule of a consistent state (no shift, a single rule to reduce by), else 0.
  std::vector<std::int16_t> consistentRule;
  int conflicts = 0;

  // The tables the parse loop reads, derived from the ones above, each a row of 1 << rowShift
  // entries per state so that finding a row takes no multiplication.
  // column[t]: the column of token t in `step`; the tokens no state acts on share column 0, and
  // column `noToken` (NO_TOKEN, the last of a row) stands for "no lookahead read yet". Columns
  // from `columns` up to it are unused.
  std::vector<std::uint8_t> column;
  int columns = 0;
  int noToken = 0;
  int rowShift = 0;  // ROW_SHIFT
  // step[s << rowShift | c]: what to do in state s on column c (see Step). A state with one rule
  // to reduce by and no shift reduces whatever the column, as the plain automaton does without
  // reading a token.
  std::vector<std::uint32_t> step;
  // next[s << rowShift | n - NT_BASE]: gotos, then on through every state whose one rule is a
  // chain rule without an action (A -> B, $$ = $1): reducing by it reads no token, runs nothing
  // and leaves the stack as deep as it was, so the parser may go straight to where that
  // reduction leads.
  std::vector<std::uint8_t> next;
  // The goto and the step after it in one: gotoRow[s << rowShift | n - NT_BASE] is where a row
  // of `then` begins (the row's number << rowShift), and then[gotoRow[...] | c] is the step in
  // the state that goto leads to on column c, past the chain reductions that column makes there
  // (they only replace the top state). Its low 32 bits are the step (never Chain), the high ones
  // the state left on top, << rowShift as a cell holds it. Gotos with the same row share it.
  std::vector<std::uint16_t> gotoRow;
  std::vector<std::uint64_t> then;
};

// One entry of Automaton::step: the kind in the low bits, then what the kind needs, so that
// the parse loop finds everything about a reduction without looking up the rule. The fields
// lie where the loop takes each out in one operation: the rule at the top, the row where it
// begins as a row of `then`.
namespace Step {
enum Kind : std::uint32_t {
  Error = 0,
  ShiftRead = 1,    // push the token and the state, then read: the state needs a lookahead
  Shift = 2,        // push the token and the state, which reduces an empty rule
  ShiftReduce = 3,  // push the token; its state reduces it at once, by the rule
  Reduce = 4,       // reduce by the rule
  Chain = 5,        // reduce by a chain rule without action to the nonterminal
  Read = 6,         // read the lookahead
  Accept = 7,       // the end of input after the program
  ShiftGoto = 8,    // ShiftReduce by a rule of one symbol: the goto's row of `then` is known
};
constexpr std::uint32_t KIND = 15;
constexpr int STATE = 16;                   // ShiftRead, Shift: the state pushed << ROW_SHIFT
constexpr int RULE = 26;                    // ShiftReduce, Reduce: the rule, bits 26..31
constexpr int LENGTH = 16;                  // its length, bits 16..18
constexpr int NONTERMINAL = 19;             // its left side - NT_BASE, bits 19..23 (also Chain)
constexpr std::uint32_t ACTION = 1u << 24;  // it has an action
constexpr std::uint32_t UNIT = 1u << 25;    // it builds a unit for the UnitSink
constexpr int ROW = 5;                      // ShiftGoto: the row of `then`, bits 5..10
constexpr std::uint32_t ROW_BITS = 63u << ROW;
constexpr std::uint32_t READS = 1u << 4;  // ShiftGoto: the goto's state reads a lookahead
}  // namespace Step

// The rows of `step` and `next` are this wide for every grammar that fits them, so that the
// parse loop finds a row by a constant shift.
constexpr int ROW_SHIFT = 5;
// A ShiftGoto step's row field, masked, is where its row of `then` begins.
static_assert(Step::ROW == ROW_SHIFT);
// The column of "no lookahead read yet", a constant so that the loop sets and reads it as one.
constexpr int NO_TOKEN = (1 << ROW_SHIFT) - 1;

const Automaton& automaton();

}  // namespace i16c
