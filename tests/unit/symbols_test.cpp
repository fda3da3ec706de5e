/*
 * Checks name hashing and lookup, the reuse of released records, list reversal and the semantic
 * stack. Results are mostly compared by pointer, so an equal copy of a record would not pass.
 * Apart from the hash test, each one builds its own arena with a Symbols on it, so no state
 * carries over. The tests that look names up clear the table before the first insertion.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/fatal.h"
#include "symbols/symbols.h"

using namespace i16c;

TEST(Symbols, HashNameBuckets) {
  struct Case {
    const char* name;
    // The expected values equal the sum of the character codes modulo 41: "ab" gives 97 + 98 =
    // 195, which leaves 31, and "ba" must match it.
    int bucket;
  } cases[] = {{"a", 15}, {"ab", 31}, {"ba", 31}, {"x", 38}, {"total", 15}, {"z9", 15}};
  for (const Case& c : cases) EXPECT_EQ(hashName(c.name), c.bucket) << c.name;
}

TEST(Symbols, SharedBucketStillFindsEachName) {
  Arena arena;
  Symbols s(arena);
  s.clearSymbolTable();
  SymRec* recs[3];
  // All three names hash to 15 in the table above, so a lookup has to compare names within the
  // bucket.
  const char* names[] = {"a", "total", "z9"};
  for (int i = 0; i < 3; ++i) {
    recs[i] = s.newSymRec(names[i]);
    s.insertSymbol(recs[i]);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.lookupSymbol(names[i]), recs[i]);
  EXPECT_EQ(s.lookupSymbol("b"), nullptr);
}

TEST(Symbols, NamesAreSignificantToThirtyTwoCharacters) {
  Arena arena;
  Symbols s(arena);
  s.clearSymbolTable();
  std::string forty(40, 'q');
  SymRec* r = s.newSymRec(forty);
  EXPECT_EQ(std::string(r->name), std::string(32, 'q'));
  s.insertSymbol(r);
  EXPECT_EQ(s.lookupSymbol(forty), r);
  EXPECT_EQ(s.lookupSymbol(std::string(32, 'q')), r);
  // One character below the limit is a different name, so the cut must not turn into a prefix
  // match.
  EXPECT_EQ(s.lookupSymbol(std::string(31, 'q')), nullptr);
}

TEST(Symbols, FreeListHandsOutTheLastReleasedFirstAndCleared) {
  Arena arena;
  Symbols s(arena);
  SymRec* r1 = s.newSymRec("one");
  SymRec* r2 = s.newSymRec("two");
  r1->isTemp = r2->isTemp = 1;
  // A value other than zero, so that the check for 0 after reuse proves the record was cleared.
  r2->value = 7;
  SymRec* keep = s.newSymRec("kept");  // not a temporary: never recycled
  s.releaseSymRec(nullptr);
  s.releaseSymRec(keep);
  s.releaseSymRec(r1);
  s.releaseSymRec(r2);
  SymRec* a = s.newSymRec("");
  SymRec* b = s.newSymRec("");
  EXPECT_EQ(a, r2);
  EXPECT_EQ(b, r1);
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(a->isTemp, 0);
  EXPECT_EQ(a->isLvalue, 1);
  EXPECT_STREQ(a->name, "");
  // The two temporaries are used up by now, so a wrongly recycled `keep` would come out here.
  EXPECT_NE(s.newSymRec(""), keep);
}

// The shared operand records are released many times over; one on the free list would be
// handed out, changed and then seen by every later use.
TEST(Symbols, SharedOperandRecordsNeverReachTheFreeList) {
  Arena arena;
  Symbols s(arena);
  SymRec* operand = s.variableOperand();
  SymRec* divisor = s.newSymRec("2");
  divisor->value = 2;
  SymRec* value = s.divResult(operand, divisor);
  EXPECT_EQ(value, s.operationValue());
  EXPECT_EQ(s.addResult(value, s.variableOperand()), value);
  s.releaseSymRec(value);
  s.releaseSymRec(operand);
  // One new record is enough: if either shared record had been put on the free list, the last one
  // put there would come back here.
  SymRec* fresh = s.newSymRec("");
  EXPECT_NE(fresh, operand);
  EXPECT_NE(fresh, value);
  EXPECT_EQ(operand->isTemp, 1);
  EXPECT_EQ(operand->isLvalue, 1);
  EXPECT_EQ(value->isTemp, 1);
  EXPECT_EQ(value->isLvalue, 0);
}

TEST(Symbols, ReverseList) {
  Arena arena;
  Symbols s(arena);
  EXPECT_EQ(Symbols::reverseList(nullptr), nullptr);
  SymRec* a = s.newSymRec("a");
  SymRec* b = s.newSymRec("b");
  SymRec* c = s.newSymRec("c");
  c->next = b;
  b->next = a;
  SymRec* head = Symbols::reverseList(c);
  EXPECT_EQ(head, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->next, nullptr);
}

// An action that reads the top entries and puts one in their place leaves the stack as the
// pops and the push would, and its read underflows where the pops would.
TEST(Symbols, ReplacingTheTopEntriesLeavesTheStackAsPopsAndAPush) {
  Arena arena;
  Symbols s(arena);
  SymRec* a = s.newSymRec("a");
  SymRec* b = s.newSymRec("b");
  SymRec* c = s.newSymRec("c");
  SymRec* x = s.newSymRec("x");
  s.semPush(a);
  s.semPush(b);
  s.semPush(c);
  const Symbols::Popped two = s.semPeek2();
  EXPECT_EQ(two.below, b);
  EXPECT_EQ(two.top, c);
  // semTop is the index of the top entry, so three entries give 2, and peeking leaves it alone.
  EXPECT_EQ(s.semTop(), 2);
  s.semReplace2(x);
  EXPECT_EQ(s.semTop(), 1);
  EXPECT_EQ(s.semPeek(), x);
  // Null is an ordinary entry: it replaces x without changing the depth, and the pop below returns
  // it.
  s.semReplace(nullptr);
  EXPECT_EQ(s.semTop(), 1);
  EXPECT_EQ(s.semPop(), nullptr);
  EXPECT_EQ(s.semPop(), a);
  EXPECT_THROW(s.semPeek(), Fatal);
  s.semPush(a);
  // With a single entry the read of two must throw and still leave that entry in place.
  EXPECT_THROW(s.semPeek2(), Fatal);
  EXPECT_EQ(s.semTop(), 0);
  EXPECT_EQ(s.semPeek(), a);
}
