#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parser/grammar.h"

using namespace i16c;

// Every literal's entry must survive the table's doublings: a lost one would give a later use
// of the same digits a second record and leaf, and a wrong one another literal's value.
TEST(LiteralTable, KeepsEveryTextThroughGrowth) {
  LiteralTable table;
  std::vector<SymRec> records(5000);
  std::vector<AstNode> leaves(5000);
  auto textOf = [](std::uint64_t i) { return 0x30303030u + i * 0x10001u; };  // never zero
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    LiteralTable::Entry& e = table.find(textOf(i));
    ASSERT_EQ(e.text, 0u) << i;
    e = {textOf(i), &records[i], &leaves[i]};
    table.added();
  }
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    const LiteralTable::Entry& e = table.find(textOf(i));
    ASSERT_EQ(e.text, textOf(i)) << i;
    EXPECT_EQ(e.record, &records[i]) << i;
    EXPECT_EQ(e.leaf, &leaves[i]) << i;
  }
  EXPECT_EQ(table.find(textOf(records.size())).text, 0u);
}

// A short literal's key has its digits at the top of the word and zeros below; the keys of
// every literal of one to three digits must all be kept apart through the doublings.
TEST(LiteralTable, KeepsKeysWithZerosBelow) {
  LiteralTable table;
  std::vector<std::uint64_t> keys;
  for (unsigned n = 1; n <= 3; ++n) {
    unsigned count = 1;
    for (unsigned i = 0; i < n; ++i) count *= 10;
    for (unsigned v = 0; v < count; ++v) {
      std::uint64_t text = 0;
      for (unsigned i = 0, rest = v; i < n; ++i, rest /= 10)
        text |= std::uint64_t{'0' + rest % 10} << (8 * (n - 1 - i));
      keys.push_back(text << (64 - 8 * n));
    }
  }
  std::vector<SymRec> records(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    LiteralTable::Entry& e = table.find(keys[i]);
    ASSERT_EQ(e.text, 0u) << i;
    e = {keys[i], &records[i], nullptr};
    table.added();
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const LiteralTable::Entry& e = table.find(keys[i]);
    ASSERT_EQ(e.text, keys[i]) << i;
    EXPECT_EQ(e.record, &records[i]) << i;
  }
}
