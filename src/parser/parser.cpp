#include "parser/parser.h"

#include <cstring>
#include <memory>

#include "parser/grammar.h"
#include "parser/lalr.h"
#include "scanner/scanner.h"

namespace i16c {

namespace {

// One cell more than the states: an empty rule's action writes its $$ into the cell above the
// top before the stack check can refuse the push.
struct Stacks {
  std::int16_t state[PARSE_STACK_SIZE];
  ParseValue value[PARSE_STACK_SIZE + 1];
};

// The subtrees the generator handles whole: everything else in the tree only leads to them.
bool isUnit(int lhs) {
  return lhs == decl || lhs == exprStmt || lhs == readStmt || lhs == printStmt || lhs == nullStmt;
}

}  // namespace

AutomatonStats automatonStats() {
  const Automaton& a = automaton();
  AutomatonStats st;
  st.states = a.states;
  st.conflicts = a.conflicts;
  for (int s = 0; s < a.states; ++s) st.consistent += a.consistentRule[static_cast<std::size_t>(s)] != 0;
  return st;
}

int parseProgram(Scanner& scanner, ParseContext& ctx, Sink& err) {
  const Automaton& a = automaton();
  auto stacks = std::make_unique<Stacks>();
  std::int16_t* states = stacks->state;
  ParseValue* values = stacks->value;
  ParseValue tokenValue{};
  int top = 0;  // index of the top entry
  int lookahead = -1;

  auto fail = [&](const char* text) {
    err.put(text);
    err.put('\n');
    return 1;
  };
  const std::uint8_t* column = a.column.data();
  const std::int16_t* compact = a.compact.data();
  const std::size_t columns = static_cast<std::size_t>(a.columns);
  const std::int16_t* consistent = a.consistentRule.data();
  const std::int16_t* gotos = a.skipGotos.data();
  std::size_t lookaheadColumn = 0;
  UnitSink* const units = ctx.units;
  auto read = [&] {
    int t = scanner.nextToken(tokenValue);
    lookahead = t < 0 ? 0 : t;
    lookaheadColumn = column[lookahead];
  };

  states[0] = static_cast<std::int16_t>(a.initial);
  for (;;) {
    const int s = states[top];
    int rule = consistent[s];
    if (!rule) {
      if (lookahead < 0) read();
      int act = compact[static_cast<std::size_t>(s) * columns + lookaheadColumn];
      if (act > 0) {
        if (top + 1 >= PARSE_STACK_SIZE) return fail("yacc stack overflow");
        ++top;
        states[top] = static_cast<std::int16_t>(act - 1);
        values[top] = tokenValue;
        lookahead = -1;
        continue;
      }
      if (act == 0) return fail("syntax error");
      rule = -act;
    }

    const Rule& r = kRules[rule];
    const int base = top - r.length;  // the exposed state's entry
    if (r.action) r.action(ctx, values + base, values[base + 1]);
    top = base;
    if (units && isUnit(r.lhs)) units->unit(values[base + 1].node);

    if (top == 0 && r.lhs == program) {
      ++top;  // the final state; no stack check for this push
      states[top] = static_cast<std::int16_t>(a.final);
      if (lookahead < 0) read();
      if (lookahead == 0) return 0;
      continue;
    }
    if (top + 1 >= PARSE_STACK_SIZE) return fail("yacc stack overflow");
    ++top;
    states[top] = gotos[static_cast<std::size_t>(states[top - 1] * NT_COUNT + r.lhs - NT_BASE)];
  }
}

}  // namespace i16c
