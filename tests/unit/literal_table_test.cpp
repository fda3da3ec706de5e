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
