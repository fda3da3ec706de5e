// The LALR(1) automaton of the grammar, built once from the rule table. Internal to the parser.
#pragma once
#include <cstdint>
#include <vector>

namespace i16c {

constexpr int TOKEN_LIMIT = 272;  // every token code is below this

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

  // The tables the parse loop reads, derived from the ones above.
  // column[t]: the column of token t in `compact`; the tokens no state acts on share one.
  std::vector<std::uint8_t> column;
  int columns = 0;
  // compact[s * columns + column[t]] is action[s * TOKEN_LIMIT + t].
  std::vector<std::int16_t> compact;
  // gotos, then on through every state whose one rule is a chain rule without an action
  // (A -> B, $$ = $1): reducing by it reads no token, runs nothing and leaves the stack as
  // deep as it was, so the parser may go straight to where that reduction leads.
  std::vector<std::int16_t> skipGotos;
};

const Automaton& automaton();

}  // namespace i16c
