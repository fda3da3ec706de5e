/*
 * Builds the records that stand for names and constants, keeps declared names in a chained hash
 * table, and ends the run with a Fatal when a semantic check fails. A declaration's list of
 * records, linked through next, can be given a type and then entered by declareNames, which tests
 * each name before linking it into the table. The inline checks in the header call the throwing
 * functions at the end, so a failed check never returns to its caller.
 */
#include "symbols/symbols.h"

#include <cstring>

#include "base/fatal.h"

namespace i16c {

namespace {

[[noreturn, gnu::cold]] void semanticError(std::string text, std::string brief, SourcePos at) {
  throw Fatal{1, Fatal::Stream::Out, std::move(text), std::move(brief), Fatal::Place::Source, at};
}

}  // namespace

std::string quoted(std::string_view name) {
  std::string s(1, '\'');
  s.append(name);
  s += '\'';
  return s;
}

namespace {

// " (first declared at LINE:COLUMN)", or nothing where the place is not known.
std::string firstDeclared(SourcePos at) {
  if (at.line == 0) return {};
  return " (first declared at " + std::to_string(at.line) + ":" + std::to_string(at.column) + ")";
}

// Names are equal when their first SYM_NAME_MAX characters are. Creation, hashing and lookup all
// cut here, so a longer spelling still finds its record.
std::string_view significant(std::string_view text) {
  return text.substr(0, std::min<std::size_t>(text.size(), SYM_NAME_MAX));
}

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string folded(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Labels of the generated program that a variable's "_name" would collide with.
bool reservedByGeneratedCode(const std::string& lower) {
  return lower == "readint" || lower == "printint" || lower == "data" || lower == "text";
}

}  // namespace

// The order of characters does not count: "ab" and "ba" both sum to 195 and land in bucket 195 %
// 41 = 31, where lookupSymbol tells them apart.
int hashName(std::string_view text) {
  std::int16_t sum = 0;
  for (char c : significant(text))
    sum = static_cast<std::int16_t>(sum + static_cast<signed char>(c));
  return sum % HASH_BUCKETS;
}

SymRec* Symbols::newSymRec(std::string_view text) {
  SymRec* r = freeList_;
  if (r) {
    // Unlink before newSymRecAt zeroes the record, which wipes this link.
    freeList_ = r->next;
  } else {
    r = static_cast<SymRec*>(arena_.allocate(sizeof(SymRec)));
  }
  return newSymRecAt(r, text);
}

SymRec* Symbols::newSymRecAt(void* room, std::string_view text) {
  auto* r = static_cast<SymRec*>(room);
  // Zeroing also ends the name with a NUL, since at most SYM_NAME_MAX bytes are copied into a
  // longer array, and leaves type 0, meaning none yet.
  std::memset(r, 0, sizeof *r);
  text = significant(text);
  if (!text.empty()) std::memcpy(r->name, text.data(), text.size());
  r->isLvalue = 1;
  return r;
}

void semStackOverflow() {
  throw Fatal{1, Fatal::Stream::Err, "semantic stack overflow\n", "nesting too deep",
              Fatal::Place::Token};
}

void semStackUnderflow() {
  throw Fatal{1, Fatal::Stream::Err, "semantic stack underflow\n"};
}

// Both go together: declareNames takes a hit in the table to mean that folded_ has the entry too.
void Symbols::clearSymbolTable() {
  for (SymRec*& b : symbolTable_) b = nullptr;
  folded_.clear();
}

// Links at the head of the chain without looking for a duplicate; declareNames has done that. A
// record has one hashNext, so it can be in one chain at a time.
void Symbols::insertSymbol(SymRec* r) {
  int b = hashName(r->name);
  r->hashNext = symbolTable_[b];
  symbolTable_[b] = r;
}

SymRec* Symbols::lookupSymbol(std::string_view text) const {
  text = significant(text);
  // text has no NUL and at most SYM_NAME_MAX characters; r->name is longer than that.
  for (SymRec* r = symbolTable_[hashName(text)]; r; r = r->hashNext)
    if (std::memcmp(r->name, text.data(), text.size()) == 0 && r->name[text.size()] == '\0')
      return r;
  return nullptr;
}

// Relinks the records in place and returns the new head, or null for an empty list; hashNext is
// untouched.
SymRec* Symbols::reverseList(SymRec* first) {
  SymRec* prev = nullptr;
  while (first) {
    SymRec* next = first->next;
    first->next = prev;
    prev = first;
    first = next;
  }
  return prev;
}

void Symbols::declareNames(SymRec* first, const SourcePos* at) {
  for (SymRec* r = first; r; r = r->next) {
    // The places advance in step with the list, so the array needs one for each record.
    const SourcePos here = at ? *at++ : SourcePos{};
    std::string lower = folded(r->name);
    if (lookupSymbol(r->name)) {
      // The same name folds to the same entry, which is its first declaration.
      semanticError(std::string(r->name) + " redeclaration.\n",
                    "redeclaration of " + quoted(r->name) + firstDeclared(folded_[lower].at), here);
    }
    if (reservedByGeneratedCode(lower))
      semanticError(std::string(r->name) + " is reserved by the generated code.\n",
                    quoted(r->name) + " is reserved by the generated code", here);
    // Lookup is case-sensitive, so after "a" a declaration of "A" passes it and is caught here,
    // where both fold to "a". The key is moved from, so later messages use the records.
    auto [it, fresh] = folded_.emplace(std::move(lower), Declared{r, here});
    if (!fresh)
      semanticError(
          std::string(r->name) + " differs from " + it->second.record->name + " only in case.\n",
          quoted(r->name) + " differs from " + quoted(it->second.record->name) + " only in case" +
              firstDeclared(it->second.at),
          here);
    // Entered one by one, so a repeat within the same list is found as well.
    insertSymbol(r);
  }
}

void Symbols::addTypeSpec(SymRec* r, int token) {
  if (token == INT) r->type = INT;
}

// A missing or untyped type record leaves the list as it was.
void Symbols::applyDeclType(SymRec* first, const SymRec* typeRec) {
  if (!typeRec || typeRec->type == 0) return;
  for (SymRec* r = first; r; r = r->next) addTypeSpec(r, typeRec->type);
}

void Symbols::notAnLvalue(const SymRec* l, SourcePos at) {
  semanticError("The left operand must be an lvalue (modifiable)\n",
                "cannot assign to the constant " + quoted(l->name), at);
}

void Symbols::divisionByZero(SourcePos at) {
  semanticError("The divisor must not be zero\n", "division by zero", at);
}

void Symbols::notReadable(const SymRec* r, SourcePos at) {
  semanticError("The parameter must be an lvalue (modifiable)\n",
                "cannot read into the constant " + quoted(r->name), at);
}

}  // namespace i16c
