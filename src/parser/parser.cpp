#include "parser/parser.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "base/tokens.h"

#include "parser/grammar.h"
#include "parser/lalr.h"
#include "parser/split.h"
#include "scanner/scanner.h"

namespace i16c {

namespace {

constexpr const char* kOverflow = "yacc stack overflow";

// One cell more than the stack holds: an empty rule's action writes its $$ into the cell above
// the top before the stack check can refuse the push.
struct Stacks {
  ParseValue value[PARSE_STACK_SIZE + 1];
  NameCache names[2];  // the names', then the literals' in front of `constants`
  LiteralTable constants;
};

}  // namespace

AutomatonStats automatonStats() {
  const Automaton& a = automaton();
  AutomatonStats st;
  st.states = a.states;
  st.conflicts = a.conflicts;
  for (int s = 0; s < a.states; ++s)
    st.consistent += a.consistentRule[static_cast<std::size_t>(s)] != 0;
  return st;
}

namespace {

// The last token read, and its place. The token is set when the parse fails; the place at
// every read, for what an action throws.
struct Lookahead {
  const Lexeme* token = nullptr;
  SourcePos pos;
};

// Null on a whole program; else the message of the syntax error or the overflow. The steps,
// the actions and the reads come in the order of the plain automaton, one state at a time.
// As a Tail, the parse begins on the stack that `tail` gives and records what it builds over
// those cells. Without Positions (ctx.positions off) no cell's place is ever written: every
// one stays the none it was made with.
// The caller owns `stacks`, and the loop finds its cells from `last` alone: nothing that only
// the end or an error needs stays in a register through the loop. Out of line for that.
template <bool Tail, bool Positions>
[[gnu::noinline]] const char* parse(Scanner& scanner, ParseContext& ctx, Lookahead& ahead,
                                    TailParse* tail, Stacks& stacks) {
  const Automaton& a = automaton();
  struct Lend {
    ParseContext& ctx;
    ~Lend() {
      ctx.names = nullptr;
      ctx.constants = nullptr;
    }
  } lend{ctx};
  ctx.names = &stacks.names[0];
  ctx.constants = &stacks.constants;
  // The last cell a push may fill.
  ParseValue* const last = stacks.value + (PARSE_STACK_SIZE - 1);
  ParseValue* const values = last - (PARSE_STACK_SIZE - 1);
  const std::uint8_t* const column = a.column.data();
  const std::uint32_t* const step = a.step.data();
  const std::uint8_t* const next = a.next.data();
  const std::uint16_t* const gotoRow = a.gotoRow.data();
  const std::uint64_t* const then = a.then.data();
  constexpr unsigned shift = ROW_SHIFT;
  constexpr unsigned noToken = NO_TOKEN;
  UnitSink* const units = ctx.units;
  std::vector<SourcePos>* const unitPositions = ctx.unitPositions;

  ParseValue* top = values;                       // the top entry
  unsigned s = static_cast<unsigned>(a.initial) << shift;  // top->state: where its rows begin
  top->state = static_cast<std::int16_t>(s);
  // The cells up to here hold what the tail began on, or what was built over it.
  [[maybe_unused]] ParseValue* lowWater = nullptr;
  if constexpr (Tail) {
    const std::size_t cells = tail->states.size();
    for (std::size_t i = 0; i < cells; ++i) {
      values[i] = ParseValue{};
      values[i].state = static_cast<std::int16_t>(tail->states[i] << shift);
      values[i].node = tail->nodes[i];
      if (values[i].node) values[i].size = values[i].node->size;
    }
    top = values + (cells - 1);
    s = static_cast<unsigned>(top->state);
    lowWater = top;
  }
  unsigned col = noToken;         // the lookahead's column
  const Lexeme* token = nullptr;  // the lookahead

  // An action reads a token's cell for its code and text only; a short text is copied in one
  // fixed-size piece (the scanner's buffer has the bytes to spare). The code and the length lie
  // alike in both records and go over in one four-byte piece, whose last byte the text's copy
  // then overwrites.
  static_assert(offsetof(Lexeme, len) - offsetof(Lexeme, code) ==
                    offsetof(ParseValue, len) - offsetof(ParseValue, code) &&
                offsetof(ParseValue, text) == offsetof(ParseValue, len) + 1 &&
                offsetof(Lexeme, code) + 4 <= sizeof(Lexeme));
  auto place = [&](ParseValue& cell) {
    const Lexeme& t = *token;
    const std::size_t len = t.len;
    cell.node = nullptr;
    std::memcpy(reinterpret_cast<char*>(&cell) + offsetof(ParseValue, code),
                reinterpret_cast<const char*>(&t) + offsetof(Lexeme, code), 4);
    if constexpr (Positions) cell.pos = ahead.pos;
    std::memcpy(cell.text, t.text, LEXEME_READ);
    if (len > LEXEME_READ)
      std::memcpy(cell.text + LEXEME_READ, t.text + LEXEME_READ, len - LEXEME_READ);
  };
  auto read = [&] {
    token = &scanner.next();
    col = column[token->code];
    if constexpr (Positions) ahead.pos = scanner.position(*token);
  };
  auto fail = [&](const char* message) {
    ahead.token = token;
    return message;
  };
  // Reduces by the rule of step e whose right side begins above cell `base` (the exposed
  // state's entry), up to the goto's push.
  auto reduce = [&](std::uint32_t e, ParseValue* base) {
    if (e & Step::ACTION) {
      kActions[e >> Step::RULE](ctx, base);
    }
    top = base;
    if constexpr (Tail) {
      if (base + 1 <= lowWater) {
        lowWater = base + 1;
        tail->built.push_back(base[1].node);
      }
    }
    if ((e & Step::UNIT) && (units || unitPositions)) {
      if (units) units->unit(base[1].node);
      if (unitPositions) unitPositions->push_back(base[1].pos);
    }
  };
  // The cell `length` cells below the top one: the length's field, moved, is the cells' bytes.
  static_assert(sizeof(ParseValue) == 1 << 7 && Step::LENGTH >= 7);
  auto below = [&](std::uint32_t e) {
    const std::size_t bytes = (e & 7u << Step::LENGTH) >> (Step::LENGTH - 7);
    return reinterpret_cast<ParseValue*>(reinterpret_cast<char*>(top) - bytes);
  };

  // Each step ends in tests of its own for the kind of the next one, as conditional branches:
  // the processor predicts those from the branches before them far better than the target of
  // an indirect jump, such as the jump table of a switch. This file is compiled without jump
  // tables, so that the compiler keeps the tests as they are.
#define I16C_GO(kind)                               \
  do {                                              \
    const unsigned k = (kind);                      \
    if (k == Step::ShiftGoto) goto shiftGoto;       \
    if (k == Step::ShiftRead) goto shiftRead;       \
    if (k == Step::Reduce) goto reduceOnly;         \
    if (k == Step::Chain) goto chain;               \
    if (k == Step::ShiftReduce) goto shiftReduce;   \
    if (k == Step::Shift) goto shiftOnly;           \
    if (k == Step::Read) goto readOnly;             \
    if (k == Step::Accept) goto accept;             \
    goto error;                                     \
  } while (0)
#define I16C_DISPATCH(value) \
  do {                       \
    e = (value);             \
    I16C_GO(e & Step::KIND); \
  } while (0)
  // The goto of the reduction by step e and the step after it, past any chain reductions, come
  // from one entry of `then`. A state that needs the next token there reads it here rather than
  // by a step of its own.
#define I16C_AFTER_REDUCE()                                                                \
  I16C_AFTER_GOTO(gotoRow[static_cast<unsigned>(top->state) |                                \
                          (e >> Step::NONTERMINAL & 31)])
#define I16C_GO_REDUCED(entry)                                                             \
  do {                                                                                     \
    const std::uint64_t found = (entry);                                                   \
    s = static_cast<unsigned>(found >> 32);                                                \
    (++top)->state = static_cast<std::int16_t>(s);                                         \
    e = static_cast<std::uint32_t>(found);                                                 \
    const unsigned k = e & Step::KIND; /* never Chain or Read here */                      \
    if (k == Step::ShiftRead) goto shiftRead;                                              \
    if (k == Step::Reduce) goto reduceOnly;                                                \
    if (k == Step::ShiftGoto) goto shiftGoto;                                              \
    if (k == Step::ShiftReduce) goto shiftReduce;                                          \
    if (k == Step::Shift) goto shiftOnly;                                                  \
    if (k == Step::Accept) goto accept;                                                    \
    goto error;                                                                            \
  } while (0)
#define I16C_AFTER_GOTO(rowStart)                                                          \
  do {                                                                                     \
    const unsigned row = (rowStart);                                                       \
    const std::uint64_t t = then[row | col];                                               \
    if (static_cast<std::uint32_t>(t) == Step::Read) {                                     \
      read();                                                                              \
      I16C_GO_REDUCED(then[row | col]);                                                    \
    }                                                                                      \
    I16C_GO_REDUCED(t);                                                                    \
  } while (0)

  std::uint32_t e;
  I16C_DISPATCH(step[s | col]);

shiftRead:
  if (top >= last) return fail(kOverflow);
  s = e >> Step::STATE;
  (++top)->state = static_cast<std::int16_t>(s);
  place(*top);
  read();
  I16C_DISPATCH(step[s | col]);

shiftOnly:
  if (top >= last) return fail(kOverflow);
  s = e >> Step::STATE;
  (++top)->state = static_cast<std::int16_t>(s);
  place(*top);
  col = noToken;
  I16C_DISPATCH(step[s | col]);

shiftReduce:
  if (top >= last) return fail(kOverflow);
  place(top[1]);
  col = noToken;
  reduce(e, below(e) + 1);
  I16C_AFTER_REDUCE();  // no deeper than the shift was

shiftGoto:
  if (top >= last) return fail(kOverflow);
  place(top[1]);
  reduce(e, top);
  if (e & Step::READS) {
    read();
    I16C_GO_REDUCED(then[(e & Step::ROW_BITS) | col]);
  }
  col = noToken;
  I16C_GO_REDUCED(then[(e & Step::ROW_BITS) | noToken]);

reduceOnly:
  reduce(e, below(e));
  if (top >= last) return fail(kOverflow);
  I16C_AFTER_REDUCE();

chain : {
  // Each chain reduction replaces the top state by the goto of the state below it.
  const unsigned exposed = static_cast<unsigned>(top[-1].state);
  do {
    s = static_cast<unsigned>(next[exposed | (e >> Step::NONTERMINAL & 31)]) << shift;
    e = step[s | col];
  } while ((e & Step::KIND) == Step::Chain);
  top->state = static_cast<std::int16_t>(s);
  I16C_GO(e & Step::KIND);
}

readOnly:
  read();
  I16C_DISPATCH(step[s | col]);

accept:
  if constexpr (Tail) tail->end = scanner.offset(*token) + token->len;
  return nullptr;

error:
  if constexpr (!Tail) {
    // At the hand-off marker the second half, parsed elsewhere, is joined here when it began
    // on this very stack; if not, the parse goes on with the marker's token.
    if (token && Scanner::isHandOff(*token) && ctx.split) {
      if (ctx.split->join(scanner, values, static_cast<int>(top - values), ctx)) return nullptr;
      read();
      I16C_DISPATCH(step[s | col]);
    }
  }
  return fail("syntax error");
#undef I16C_DISPATCH
#undef I16C_GO
#undef I16C_AFTER_REDUCE
#undef I16C_AFTER_GOTO
#undef I16C_GO_REDUCED
}

// The short form of a syntax error at `token`.
std::string syntaxError(const Lexeme& token) {
  if (token.code == 0) return "syntax error at end of input";
  const std::string text(token.text, token.len);
  std::string s = "syntax error at '" + text + "'";
  switch (token.code) {
    case AND:
    case ELSE:
    case IF:
    case NOT:
    case OR:
    case WHILE: s += ": the language has no '" + text + "'"; break;
    default: break;
  }
  return s;
}

}  // namespace

const char* parseTail(Scanner& scanner, ParseContext& ctx, TailParse& tail) {
  Lookahead ahead;
  const auto stacks = std::make_unique<Stacks>();
  return ctx.positions ? parse<true, true>(scanner, ctx, ahead, &tail, *stacks)
                       : parse<true, false>(scanner, ctx, ahead, &tail, *stacks);
}

void parseProgram(Scanner& scanner, ParseContext& ctx) {
  Lookahead ahead;
  const char* failure;
  try {
    const auto stacks = std::make_unique<Stacks>();
    failure = ctx.positions ? parse<false, true>(scanner, ctx, ahead, nullptr, *stacks)
                            : parse<false, false>(scanner, ctx, ahead, nullptr, *stacks);
  } catch (Fatal& f) {
    // The listing ends where one-token-at-a-time echoing would have left it, before the
    // error's own output.
    scanner.syncListing();
    if (f.place == Fatal::Place::Token && f.pos.line == 0) f.pos = ahead.pos;
    throw;
  } catch (...) {
    scanner.syncListing();
    throw;
  }
  scanner.syncListing();
  if (failure) {
    Fatal f{1, Fatal::Stream::ErrFirst, std::string(failure) + "\n"};
    f.place = Fatal::Place::Token;
    f.pos = ahead.pos;
    f.brief = std::strcmp(failure, kOverflow) == 0 ? "nesting too deep"
              : ahead.token                        ? syntaxError(*ahead.token)
                                                   : "syntax error";
    throw f;
  }
}

}  // namespace i16c
