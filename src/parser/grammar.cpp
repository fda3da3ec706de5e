#include "parser/grammar.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/fatal.h"
#include "base/tokens.h"
#include "parser/split.h"

namespace i16c {

// By a token, from the rules below: the node kind of the operator rule whose middle symbol it
// is, and the form of the statement rule that it begins (an expression's, for any token that
// begins none), for the actions that the rules of several operators, or several statements,
// share.
struct StatementForm {
  std::int16_t kind;
  std::uint8_t child;     // the cell of the node's one child
  std::uint8_t readable;  // the entry must be a variable's (read)
};
extern const std::array<std::int16_t, TOKEN_LIMIT> kOperatorKinds;
extern const std::array<StatementForm, TOKEN_LIMIT> kStatementForms;

namespace {

AstNode* node(ParseContext& c, int kind, AstNode* a = nullptr, AstNode* b = nullptr) {
  return newNode(c.arena, kind, nullptr, a, b);
}

// $$ becomes a node just made, with its size.
void set(ParseValue& out, AstNode* n) {
  out.node = n;
  out.size = n->size;
}
// $$ becomes a leaf, which may be shared and far off: its size is known without reading it.
void setLeaf(ParseValue& out, AstNode* leaf) {
  out.node = leaf;
  out.size = 1;
}

// The first statement sequence: every declaration is in the symbol table.
[[gnu::cold]] void statementsBegin(ParseContext& c) {
  c.awaitingStatements->statementsBegin(c.symbols);
  c.awaitingStatements = nullptr;
}

// Every nonterminal's cell holds a node: a child taken from one is present.
AstNode* present(AstNode* n) {
  if (!n) __builtin_unreachable();
  return n;
}

// The actions that build a node on every reduction find its room in the arena's block first, in
// withRoom(), and then make it there without a test: the one call that returns, the arena's
// refill, is then on a path of its own, and the rest calls nothing that returns, so that it
// needs no registers saved. `Room` is the bytes found free for the action's one node (0: none,
// the node is allocated as usual). The same action without room is the out-of-line path, so the
// checks and errors come in one order either way. The children are cells of the right side;
// the node and its size go to `out`.
template <std::size_t Room, class... Kids>
void inner(ParseContext& c, ParseValue& out, int kind, const Kids&... kids) {
  constexpr std::size_t bytes = sizeof(AstNode) + sizeof...(Kids) * AstNode::kSlotBytes;
  void* room;
  if constexpr (bytes <= Room)
    room = c.arena.takeInRoom(bytes);
  else
    room = c.arena.allocateSmall(bytes);
  const std::uint32_t size = subtreeSize((std::uint64_t{0} + ... + kids.size));
  out.node = newNodeOfSize(room, size, kind, nullptr, present(kids.node)...);
  out.size = size;
}

// An action's body: `out` is v[1] and `kind` the rule's, both constants at the call.
using BodyFn = void (*)(ParseContext& c, const ParseValue* v, ParseValue& out, int kind);

template <BodyFn A>
[[gnu::noinline, gnu::cold]] void outOfLine(ParseContext& c, const ParseValue* v, ParseValue& out,
                                            int kind) {
  A(c, v, out, kind);
}

template <std::size_t Bytes, BodyFn Fast, BodyFn Slow>
void withRoom(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
  if (c.arena.hasRoom(Bytes)) [[likely]] {
    Fast(c, v, out, kind);
    return;
  }
  outOfLine<Slow>(c, v, out, kind);
}

// An action of either kind, by the node's children.
template <int Kids, template <std::size_t> class Body>
constexpr BodyFn kRoomy =
    withRoom<sizeof(AstNode) + Kids * AstNode::kSlotBytes,
             Body<sizeof(AstNode) + Kids * AstNode::kSlotBytes>::run, Body<0>::run>;

// Reads right and left, builds the operator's node and puts the operation's result in their
// place. The operation's check, if it has one, is about the operand $At (the left one of an
// assignment, the divisor), and comes after the node, whose room may fail first.
// Without a check the result goes first: the stack's index is then read once, not again after
// the node's stores, which the compiler cannot tell from it.
template <SymRec* (Symbols::*Op)(SymRec*, SymRec*, SourcePos), bool Checked, int At = 1>
struct Binary {
  template <std::size_t Room>
  struct Body {
    static void run(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
      Symbols& s = c.symbols;
      const auto [left, right] = s.semPeek2();
      if constexpr (!Checked) {
        s.semReplace2((s.*Op)(left, right, {}));
        inner<Room>(c, out, kind, v[1], v[3]);
      } else {
        const SourcePos at = v[At].pos;
        inner<Room>(c, out, kind, v[1], v[3]);
        s.semReplace2((s.*Op)(left, right, at));
      }
    }
  };
};
template <SymRec* (Symbols::*Op)(SymRec*, SymRec*, SourcePos), bool Checked = false, int At = 1>
constexpr BodyFn binary = kRoomy<2, Binary<Op, Checked, At>::template Body>;

// The rules of the operators with the same check share one action, which takes the kind from
// the operator's token: the call to it then does not depend on which operator it is.
template <SymRec* (Symbols::*Op)(SymRec*, SymRec*, SourcePos), bool Checked = false, int At = 1>
void operation(ParseContext& c, ParseValue* v) {
  binary<Op, Checked, At>(c, v, v[1], kOperatorKinds[static_cast<std::size_t>(v[2].code)]);
}
// The operators without a check: their results are alike.
constexpr Action kUnchecked = operation<&Symbols::addResult>;
// The divisor's check, alike for both.
constexpr Action kDivisor = operation<&Symbols::divResult, true, 3>;

// A statement added to the sequence: the statement's entry goes (an expression statement's
// value is unused) and the sequence's, always none, stays. A statement's entry is none, the
// shared operand or value record, or a literal's own record: never a temporary to release.
// The stack goes first, so that its index is not read again after the node's stores.
template <std::size_t Room>
struct Sequence {
  static void run(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
    c.symbols.semReplace2(c.symbols.semPeek2().below);
    inner<Room>(c, out, kind, v[1], v[2]);
  }
};

template <std::size_t Room>
struct Declarations {
  static void run(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
    inner<Room>(c, out, kind, v[1], v[2]);
  }
};

// The first sequence of a statement part, with nothing in it yet: its entry on the stack.
template <std::size_t Room>
struct EmptySequence {
  static void run(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
    if (c.awaitingStatements) [[unlikely]] {
      // It may take from the arena too: the room found is not known to be left after it.
      if constexpr (Room != 0) return outOfLine<EmptySequence<0>::run>(c, v, out, kind);
      statementsBegin(c);
    }
    inner<Room>(c, out, kind);
    c.symbols.semPush(nullptr);
  }
};

// The expression, read and print statements share one action, which takes the node's kind and
// its child's cell from the statement's first token: the call to it then does not depend on
// which of them the statement is. An expression's first cell still holds the code of its first
// token (a name, a literal or '('), which no reduction overwrites. Each statement's entry stays:
// the sequence drops it unread (see Sequence), so read and print need not clear it.

template <std::size_t Room>
struct Statement {
  static void run(ParseContext& c, const ParseValue* v, ParseValue& out, int) {
    const StatementForm& f = kStatementForms[static_cast<std::size_t>(v[1].code)];
    inner<Room>(c, out, f.kind, v[f.child]);
    SymRec* const r = c.symbols.semPeek();
    if (f.readable & !r->isLvalue) [[unlikely]]
      c.symbols.checkReadTarget(r, v[3].pos);  // a read's target is its third cell
  }
};
void statement(ParseContext& c, ParseValue* v) {
  kRoomy<1, Statement>(c, v, v[1], 0);
}

template <std::size_t Room>
struct NullStatement {
  static void run(ParseContext& c, const ParseValue*, ParseValue& out, int kind) {
    inner<Room>(c, out, kind);
    c.symbols.semPush(nullptr);
  }
};

void declaration(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
  set(out, node(c, kind, v[1].node, v[2].node));
  SymRec* list = c.symbols.semPop();
  SymRec* typeRec = c.symbols.semPop();
  Symbols::applyDeclType(list, typeRec);
  list = Symbols::reverseList(list);
  c.symbols.declareNames(list, c.positions ? c.declarators.data() : nullptr);
  c.declarators.clear();
  c.symbols.releaseSymRec(typeRec);
}

void typeKeyword(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
  set(out, node(c, kind));
  SymRec* typeRec = c.symbols.newSymRec("");
  Symbols::addTypeSpec(typeRec, v[1].code);
  typeRec->isTemp = 1;
  c.symbols.semPush(typeRec);
}

void nextDeclarator(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
  set(out, node(c, kind, v[1].node, v[3].node));
  SymRec* d = c.symbols.semPop();
  SymRec* l = c.symbols.semPop();
  d->next = l;
  c.symbols.semPush(d);
}

void declarator(ParseContext& c, const ParseValue* v, ParseValue& out, int kind) {
  SymRec* r = c.symbols.newSymRec(v[1].lexeme());
  if (c.positions) c.declarators.push_back(v[1].pos);
  setLeaf(out, newNode(c.arena, kind, r));
  c.symbols.semPush(r);
}

SymRec* newConstant(SymRec* r, std::string_view digits);
std::uint64_t leadingKey(const char* p, unsigned n);

std::uint32_t digitsValue(std::uint64_t text, unsigned n);

// A literal's own record, pushed, and its leaf. The record and the leaf of a literal in the
// table (one of up to eight digits, whose `text` is given) come from the table's blocks, and
// the leaf holds the digits.
NameCache::Entry newLiteral(ParseContext& c, const ParseValue& digits, int kind,
                            std::uint64_t text = 0) {
  if (!text) {
    SymRec* const r = newConstant(c.symbols.newSymRec(digits.lexeme()), digits.lexeme());
    c.symbols.semPush(r);
    return {text, r, newNode(c.arena, kind, r)};
  }
  const LiteralTable::Room room = c.constants->room(c.arena);
  SymRec* const r =
      newConstant(Symbols::newSymRecAt(room.record, digits.lexeme()), digits.lexeme());
  c.symbols.semPush(r);
  const LiteralDigits d{digitsValue(text, digits.len), digits.len};
  return {text, r, literalLeaf(room.leaf, kind, r, d)};
}

// The literals not in the small cache: found in the tables behind it, or new.
[[gnu::noinline]] void uncachedConstant(ParseContext& c, const ParseValue& digits, ParseValue& out,
                                        int kind) {
  if (!c.constants || digits.len > 8) {
    setLeaf(out, newLiteral(c, digits, kind).leaf);
    return;
  }
  const std::uint64_t text = leadingKey(digits.text, digits.len);
  NameCache::Entry& hot = c.names[1].slot(text);
  const std::uint32_t value = digitsValue(text, digits.len);
  if ((digits.text[0] != '0' || digits.len == 1) && value < LiteralTable::kDirectBound) {
    LiteralTable::Slot& s = c.constants->byValue(value);
    if (s.leaf == 0) {
      hot = newLiteral(c, digits, kind, text);
      s = c.constants->newest();
    } else {
      hot = {text, c.constants->record(s), c.constants->leaf(s)};
      c.symbols.semPush(hot.record);
    }
  } else if (LiteralTable::Entry& e = c.constants->find(text); e.text != text) {
    hot = e = newLiteral(c, digits, kind, text);
    c.constants->added();  // after the last use of e, which it may move
  } else {
    hot = e;
    c.symbols.semPush(hot.record);
  }
  setLeaf(out, hot.leaf);
}

// A literal's record, made from r, a new record of its digits.
SymRec* newConstant(SymRec* r, std::string_view digits) {
  r->type = INT;
  r->isTemp = 0;
  r->isLvalue = 0;
  // An instruction can carry the literal as written only if it is whole and fits a word.
  if (digits.size() <= 9) {  // the whole value fits 32 bits
    std::uint32_t value = 0;
    for (char d : digits) value = value * 10 + static_cast<std::uint32_t>(d - '0');
    r->value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    r->asWritten = value <= 0xFFFF;
  } else {
    std::uint32_t value = 0;
    for (char d : digits) value = (value * 10 + static_cast<std::uint32_t>(d - '0')) & 0xFFFF;
    r->value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    const std::size_t lead = digits.find_first_not_of('0');
    const std::string_view significant = lead == std::string_view::npos ? "" : digits.substr(lead);
    r->asWritten = digits.size() <= SYM_NAME_MAX &&
                   (significant.size() < 5 || (significant.size() == 5 && significant <= "65535"));
  }
  return r;
}

// The value of the n digits (1 to 8) of a key (see leadingKey), combined in pairs, fours and
// eights on all lanes at once.
std::uint32_t digitsValue(std::uint64_t key, unsigned n) {
  const unsigned pad = 8 * (8 - n);
  std::uint64_t x = key - (0x3030303030303030u << pad);
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
  x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(x);
}

// The key of a text of 1 to 8 bytes at p (eight of which may be read): its bytes in a word, the
// first in the lowest of them, moved to the top behind zeros. One shift drops the bytes past
// the text, whatever its length; as no text has a zero byte, no two texts share a key and none
// is zero.
std::uint64_t leadingKey(const char* p, unsigned n) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w << ((0u - 8 * n) & 63);
}

[[noreturn, gnu::cold]] void notDeclared(const ParseValue& id) {
  throw Fatal{1,
              Fatal::Stream::Out,
              "Identifier not declared\n",
              quoted(id.lexeme()) + " is not declared",
              Fatal::Place::Source,
              id.pos};
}

// The record that a name in use was declared with.
SymRec* declared(ParseContext& c, const ParseValue& id) {
  SymRec* r = c.symbols.lookupSymbol(id.lexeme());
  if (!r) [[unlikely]]
    notDeclared(id);
  return r;
}

// A name not in the cache, or too long for it.
[[gnu::noinline]] void uncachedIdentifier(ParseContext& c, const ParseValue& id, ParseValue& out,
                                          int kind) {
  if (c.names && id.len <= 8) {
    const std::uint64_t text = leadingKey(id.text, id.len);
    NameCache::Entry& e = c.names->slot(text);
    SymRec* r = declared(c, id);
    e = {text, c.symbols.variableOperand(), newNode(c.arena, kind, r)};
    setLeaf(out, e.leaf);
  } else {
    setLeaf(out, newNode(c.arena, kind, declared(c, id)));
  }
  c.symbols.semPush(c.symbols.variableOperand());
}

// A name or a literal in use, by one action for both, so that the call to it does not depend
// on which of the two the token is: the same steps find either in its cache, which holds what
// goes on the semantic stack with the leaf. For a name that is the shared operand record, not
// the declared one: nothing reads the declared record's fields through the stack, so it need not
// be a copy of them (the record itself, likely long out of the cache, is not read at all). For a
// literal it is the literal's own record. A hit calls nothing, so that it needs no frame of its
// own.
void operand(ParseContext& c, ParseValue* v) {
  const ParseValue& t = v[1];
  if (t.len <= 8) [[likely]] {
    const std::uint64_t text = leadingKey(t.text, t.len);  // the cell holds 16 bytes of text
    // The literals' cache follows the names': found by the token's code without a branch,
    // which the compiler would otherwise share with the miss's below.
    std::size_t literal = t.code != ID;
    asm("" : "+r"(literal));
    NameCache* const cache = c.names + literal;
    const NameCache::Entry& e = cache->slot(text);
    if (e.text == text) [[likely]] {  // no key is zero
      c.symbols.semPush(e.record);
      setLeaf(v[1], e.leaf);
      return;
    }
  }
  if (t.code == ID)
    uncachedIdentifier(c, t, v[1], astId);
  else
    uncachedConstant(c, t, v[1], astDecimConst);
}

// The actions that are one line.
void emptyProgram(ParseContext& c, const ParseValue*, ParseValue&, int kind) {
  c.treeRoot = node(c, kind);
}
void wholeProgram(ParseContext& c, const ParseValue* v, ParseValue&, int kind) {
  c.treeRoot = node(c, kind, v[2].node, v[3].node);
}
void emptyDeclarations(ParseContext& c, const ParseValue*, ParseValue& out, int kind) {
  set(out, node(c, kind));
}
void statementPart(ParseContext& c, const ParseValue*, ParseValue&, int) {
  c.symbols.semPop();
}
void middle(ParseContext&, const ParseValue* v, ParseValue& out, int) {
  out.node = v[2].node;
  out.size = v[2].size;
}

// Every body sees the context, the right side, $$ and the rule's node kind; most use only some
// of them. The rule's action calls it with the last two as constants.
template <int Kind, BodyFn F>
void act(ParseContext& c, ParseValue* v) {
  F(c, v, v[1], Kind);
}

}  // namespace

#define ACTION(kind, ...) kind, act<kind, __VA_ARGS__>
#define NONE {}, 0
#define R1(a) {a}, 1
#define R2(a, b) {a, b}, 2
#define R3(a, b, c) {a, b, c}, 3
#define R4(a, b, c, d) {a, b, c, d}, 4
#define R5(a, b, c, d, e) {a, b, c, d, e}, 5

// Each row: the left side, the right side, the kind of the node the action builds (0: none)
// and the action.
// clang-format off
constexpr Rule kRules[RULE_COUNT + 1] = {
    {0, NONE, 0, nullptr},
    /*  1 */ {program, NONE, ACTION(astEmptyProgram, emptyProgram)},
    /*  2 */ {program, R4('{', declSeq, stmtPart, '}'), ACTION(astProgram, wholeProgram)},
    /*  3 */ {declSeq, NONE, ACTION(astEmptyDeclSeq, emptyDeclarations)},
    /*  4 */ {declSeq, R2(declSeq, decl), ACTION(astDeclSeq, kRoomy<2, Declarations>)},
    /*  5 */ {decl, R3(typeSpec, dcltrList, ';'), ACTION(astDecl, declaration)},
    /*  6 */ {typeSpec, R1(INT), ACTION(astInt, typeKeyword)},
    /*  7 */ {dcltrList, R1(dcltrSeq), 0, nullptr},
    /*  8 */ {dcltrSeq, R1(dcltr), 0, nullptr},
    /*  9 */ {dcltrSeq, R3(dcltrSeq, ',', dcltr), ACTION(astDcltrSeq, nextDeclarator)},
    /* 10 */ {dcltr, R1(varDcltr), 0, nullptr},
    /* 11 */ {varDcltr, R1(ID), ACTION(astVarDcltr, declarator)},
    /* 12 */ {stmtPart, R1(stmtSeq), ACTION(0, statementPart)},
    /* 13 */ {stmtSeq, NONE, ACTION(astEmptyStmtSeq, kRoomy<0, EmptySequence>)},
    /* 14 */ {stmtSeq, R2(stmtSeq, stmt), ACTION(astStmtSeq, kRoomy<2, Sequence>)},
    /* 15 */ {stmt, R1(stmtBody), 0, nullptr},
    /* 16 */ {stmtBody, R1(basicStmt), 0, nullptr},
    /* 17 */ {basicStmt, R1(exprStmt), 0, nullptr},
    /* 18 */ {basicStmt, R1(readStmt), 0, nullptr},
    /* 19 */ {basicStmt, R1(printStmt), 0, nullptr},
    /* 20 */ {basicStmt, R1(nullStmt), 0, nullptr},
    /* 21 */ {basicStmt, R1(compoundStmt), 0, nullptr},
    /* 22 */ {exprStmt, R2(expr, ';'), astExprStmt, statement},
    /* 23 */ {readStmt, R5(READ, '(', atom, ')', ';'),
              astReadStmt, statement},
    /* 24 */ {printStmt, R5(PRINT, '(', expr, ')', ';'),
              astPrintStmt, statement},
    /* 25 */ {nullStmt, R1(';'), ACTION(astNullStmt, kRoomy<0, NullStatement>)},
    /* 26 */ {compoundStmt, R3('{', stmtSeq, '}'), ACTION(0, middle)},
    /* 27 */ {atom, R1(decimConst), 0, nullptr},
    /* 28 */ {atom, R1(idRef), 0, nullptr},
    /* 29 */ {decimConst, R1(DECIMCONST), astDecimConst, operand},
    /* 30 */ {idRef, R1(ID), astId, operand},
    /* 31 */ {primary, R1(atom), 0, nullptr},
    /* 32 */ {primary, R3('(', expr, ')'), ACTION(0, middle)},
    /* 33 */ {factor, R1(primary), 0, nullptr},
    /* 34 */ {multExpr, R1(factor), 0, nullptr},
    /* 35 */ {multExpr, R3(multExpr, '*', factor), astMult, kUnchecked},
    /* 36 */ {multExpr, R3(multExpr, '/', factor),
              astDiv, kDivisor},
    /* 37 */ {multExpr, R3(multExpr, '%', factor),
              astMod, kDivisor},
    /* 38 */ {addExpr, R1(multExpr), 0, nullptr},
    /* 39 */ {addExpr, R3(addExpr, '+', multExpr), astAdd, kUnchecked},
    /* 40 */ {addExpr, R3(addExpr, '-', multExpr), astSub, kUnchecked},
    /* 41 */ {relExpr, R1(addExpr), 0, nullptr},
    /* 42 */ {relExpr, R3(relExpr, '>', addExpr), astGreater, kUnchecked},
    /* 43 */ {relExpr, R3(relExpr, GE, addExpr), astGrEq, kUnchecked},
    /* 44 */ {relExpr, R3(relExpr, '<', addExpr), astLess, kUnchecked},
    /* 45 */ {relExpr, R3(relExpr, LE, addExpr), astLeEq, kUnchecked},
    /* 46 */ {relExpr, R3(relExpr, EQ, addExpr), astEq, kUnchecked},
    /* 47 */ {relExpr, R3(relExpr, NE, addExpr), astNotEq, kUnchecked},
    /* 48 */ {assignExpr, R1(relExpr), 0, nullptr},
    /* 49 */ {assignExpr, R3(atom, '=', expr),
              ACTION(astAssign, binary<&Symbols::assignResult, true>)},
    /* 50 */ {expr, R1(assignExpr), 0, nullptr},
};
// clang-format on

constexpr std::array<std::int16_t, TOKEN_LIMIT> operatorKinds() {
  std::array<std::int16_t, TOKEN_LIMIT> k{};
  for (const Rule& rule : kRules)
    if ((rule.lhs == multExpr || rule.lhs == addExpr || rule.lhs == relExpr) && rule.length == 3 &&
        rule.rhs[1] < TOKEN_LIMIT)
      k[static_cast<std::size_t>(rule.rhs[1])] = static_cast<std::int16_t>(rule.kind);
  return k;
}
constexpr std::array<std::int16_t, TOKEN_LIMIT> kOperatorKinds = operatorKinds();

constexpr std::array<StatementForm, TOKEN_LIMIT> statementForms() {
  std::array<StatementForm, TOKEN_LIMIT> f{};
  // The expression's first, as its form stands for every token that begins no other.
  for (bool begunByToken : {false, true})
    for (const Rule& rule : kRules) {
      if (rule.lhs != exprStmt && rule.lhs != readStmt && rule.lhs != printStmt) continue;
      if ((rule.rhs[0] < TOKEN_LIMIT) != begunByToken) continue;
      StatementForm form{static_cast<std::int16_t>(rule.kind), 0, rule.rhs[0] == READ};
      for (int i = 0; i < rule.length; ++i)
        if (rule.rhs[i] >= NT_BASE) form.child = static_cast<std::uint8_t>(i + 1);
      if (begunByToken)
        f[static_cast<std::size_t>(rule.rhs[0])] = form;
      else
        f.fill(form);
    }
  return f;
}
constexpr std::array<StatementForm, TOKEN_LIMIT> kStatementForms = statementForms();
static_assert(kStatementForms[READ].child == 3 && kStatementForms[READ].readable &&
              kStatementForms[ID].kind == astExprStmt && kStatementForms[ID].child == 1);

constexpr std::array<Action, RULE_COUNT + 1> actionTable() {
  std::array<Action, RULE_COUNT + 1> t{};
  for (int r = 0; r <= RULE_COUNT; ++r) t[static_cast<std::size_t>(r)] = kRules[r].action;
  return t;
}
constexpr std::array<Action, RULE_COUNT + 1> kActions = actionTable();

}  // namespace i16c
