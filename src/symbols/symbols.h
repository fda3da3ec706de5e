// Attribute records, the semantic stack, the symbol table and the semantic checks.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/arena.h"
#include "base/limits.h"
#include "base/position.h"
#include "base/tokens.h"

namespace i16c {

constexpr int HASH_BUCKETS = 41;

enum Loc : std::int16_t { LOC_NONE = 0, LOC_CONST = 3, LOC_MEM = 4, LOC_REG = 5, LOC_STACK = 6 };

struct SymRec {
  // 32 characters of a name, the generator's "_" in front of a variable's, and the NUL.
  char name[SYM_NAME_MAX + 2];
  std::int16_t loc;
  std::int16_t type;
  std::int16_t value;
  std::int16_t isTemp;
  std::int16_t isLvalue;
  // A constant whose literal is whole (at most 32 characters) and at most 65535: an
  // instruction may carry it as written.
  std::int16_t asWritten;
  SymRec* next;
  SymRec* hashNext;
};

int hashName(std::string_view text);

// The length of a record's name, whose NUL lies within its first SYM_NAME_MAX + 1 bytes, read
// from its first SYM_NAME_MAX bytes a word at a time: a zero byte is found by the borrow it
// causes (the lowest flagged byte is the first zero). Short names end in the first word.
inline std::size_t nameLength(const char* name) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < SYM_NAME_MAX; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, name + i, 8);
      const std::uint64_t zero = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
      if (zero) [[likely]]
        return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    return SYM_NAME_MAX;
  } else {
    return std::min<std::size_t>(std::strlen(name), SYM_NAME_MAX);
  }
}

// A name in a message: 'x'.
std::string quoted(std::string_view name);

// The semantic stack's overflow and underflow. The generator's operand stack has the same bound
// and reports in the same words.
[[noreturn, gnu::cold]] void semStackOverflow();
[[noreturn, gnu::cold]] void semStackUnderflow();

class Symbols {
 public:
  explicit Symbols(Arena& arena) : arena_(arena) {}

  SymRec* newSymRec(std::string_view text);
  // The same, made at `room`, which is not taken from here.
  static SymRec* newSymRecAt(void* room, std::string_view text);
  // Inline, and one test of all three conditions rather than a branch on each: the operands of
  // the operators are the shared records or constants', in an order that no branch predictor
  // follows, and none of them is ever released.
  void releaseSymRec(SymRec* r) {
    if (r && ((r->isTemp != 0) & (r != &operand_) & (r != &value_))) {
      r->next = freeList_;
      freeList_ = r;
    }
  }

  // The semantic stack's entry for a variable used as an operand, and for an operation's
  // value. The checks read only their flags, so every use shares one record of each and none
  // is allocated per token; both count as temporaries and neither is ever released.
  SymRec* variableOperand() { return &operand_; }
  SymRec* operationValue() { return &value_; }

  // Inline: the parser's actions push and pop several times for every token.
  void semPush(SymRec* r) {
    if (semTop_ + 1 >= SEM_STACK_SIZE) semStackOverflow();
    semStack_[++semTop_] = r;
  }
  SymRec* semPop() {
    if (semTop_ < 0) semStackUnderflow();
    return semStack_[semTop_--];
  }
  // The top two entries, `below` pushed first.
  struct Popped {
    SymRec* below;
    SymRec* top;
  };
  // The top two entries read with one check, for an action that then puts one entry in their
  // place with semReplace2(): the index is written once.
  Popped semPeek2() const {
    if (semTop_ < 1) semStackUnderflow();
    return {semStack_[semTop_ - 1], semStack_[semTop_]};
  }
  void semReplace2(SymRec* r) { semStack_[--semTop_] = r; }
  // The same for one entry: the top, read with the check of a pop, then overwritten.
  SymRec* semPeek() const {
    if (semTop_ < 0) semStackUnderflow();
    return semStack_[semTop_];
  }
  void semReplace(SymRec* r) { semStack_[semTop_] = r; }
  int semTop() const { return semTop_; }

  void clearSymbolTable();
  // Looks names up in the table of `declared`, which no longer changes: for a parse of a later
  // part of the program on another thread.
  void shareTable(const Symbols& declared) {
    std::copy(std::begin(declared.symbolTable_), std::end(declared.symbolTable_), symbolTable_);
  }
  void insertSymbol(SymRec* r);
  SymRec* lookupSymbol(std::string_view text) const;
  static SymRec* reverseList(SymRec* first);
  // `at`, when given, holds the place of each declarator of the list, in list order.
  void declareNames(SymRec* first, const SourcePos* at = nullptr);
  static void addTypeSpec(SymRec* r, int token);
  static void applyDeclType(SymRec* first, const SymRec* typeRec);

  // `at` is the place of the operand that the check is about: the divisor, the left side of
  // an assignment, the operand of read.
  SymRec* mulResult(SymRec* l, SymRec* r, SourcePos = {}) { return opResult<Check::None>(l, r); }
  SymRec* divResult(SymRec* l, SymRec* r, SourcePos at = {}) {
    return opResult<Check::Divisor>(l, r, at);
  }
  SymRec* modResult(SymRec* l, SymRec* r, SourcePos at = {}) {
    return opResult<Check::Divisor>(l, r, at);
  }
  SymRec* addResult(SymRec* l, SymRec* r, SourcePos = {}) { return opResult<Check::None>(l, r); }
  SymRec* subResult(SymRec* l, SymRec* r, SourcePos = {}) { return opResult<Check::None>(l, r); }
  SymRec* relResult(SymRec* l, SymRec* r, SourcePos = {}) { return opResult<Check::None>(l, r); }
  SymRec* assignResult(SymRec* l, SymRec* r, SourcePos at = {}) {
    return opResult<Check::Lvalue>(l, r, at);
  }
  // Inline, so that the read statement's action calls nothing that returns.
  void checkReadTarget(SymRec* r, SourcePos at = {}) {
    if (!r->isLvalue) [[unlikely]]
      notReadable(r, at);
    releaseSymRec(r);
  }

 private:
  enum class Check { None, Divisor, Lvalue };
  // A function for each check, inline: one shared by all operators would branch on the check
  // in the order the operators come.
  template <Check check>
  SymRec* opResult(SymRec* l, SymRec* r, SourcePos at = {}) {
    if (check == Check::Lvalue && !l->isLvalue) [[unlikely]]
      notAnLvalue(l, at);
    // The operands that reach here are the two shared records and the literals' own. Only a
    // literal's record is worth reading, and only for a divisor: in a large program it lies
    // far off. None of them is ever released, so nothing is released here either.
    if constexpr (check == Check::Divisor)
      if (r != &operand_ && r != &value_ && r->value == 0) [[unlikely]]
        divisionByZero(at);
    return operationValue();
  }
  [[noreturn, gnu::cold]] static void notAnLvalue(const SymRec* l, SourcePos at);
  [[noreturn, gnu::cold]] static void divisionByZero(SourcePos at);
  [[noreturn, gnu::cold]] static void notReadable(const SymRec* r, SourcePos at);

  static SymRec sharedTemp(bool lvalue) {
    SymRec r{};
    r.isTemp = 1;
    r.isLvalue = lvalue ? 1 : 0;
    return r;
  }

  Arena& arena_;
  SymRec operand_ = sharedTemp(true);
  SymRec value_ = sharedTemp(false);
  SymRec* freeList_ = nullptr;
  SymRec* semStack_[SEM_STACK_SIZE];
  int semTop_ = -1;
  SymRec* symbolTable_[HASH_BUCKETS] = {};
  // Declared names folded to lower case: the assembler does not tell a from A.
  struct Declared {
    const SymRec* record;
    SourcePos at;
  };
  std::unordered_map<std::string, Declared> folded_;
};

}  // namespace i16c
