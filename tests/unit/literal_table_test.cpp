#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// The table by value widens as larger values come, and leaves and records fill block after
// block: every slot must still give the leaf and the record made for it, and the leaf that
// record and its digits, after both.
TEST(LiteralTable, SlotsByValueKeepLeafAndRecordThroughWidening) {
  Arena arena;
  LiteralTable table;
  // Values spread over the whole range in a scrambled order, so that the table widens in the
  // middle of the run, and more of them than one block of leaves holds.
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < 9000; ++i)
    values.push_back((i * 40503u) % LiteralTable::kDirectBound);
  values.push_back(LiteralTable::kDirectBound - 1);
  std::vector<SymRec*> records(values.size());
  std::vector<AstNode*> leaves(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    LiteralTable::Slot& s = table.byValue(values[i]);
    ASSERT_EQ(s.leaf, 0u) << values[i];
    const LiteralTable::Room room = table.room(arena);
    records[i] = Symbols::newSymRecAt(room.record, std::to_string(values[i]));
    leaves[i] = table.keep(s, room, 7, LiteralDigits{values[i], 5});
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const LiteralTable::Slot s = table.byValue(values[i]);
    ASSERT_NE(s.leaf, 0u) << values[i];
    AstNode* const leaf = table.leaf(s);
    EXPECT_EQ(leaf, leaves[i]) << values[i];
    EXPECT_EQ(table.record(s), records[i]) << values[i];
    EXPECT_EQ(leaf->attr(), records[i]) << values[i];
    EXPECT_STREQ(records[i]->name, std::to_string(values[i]).c_str());
    EXPECT_EQ(leaf->kind, 7);
    LiteralDigits d{};
    ASSERT_TRUE(leaf->literal(d));
    EXPECT_EQ(d.value, values[i]);
    EXPECT_EQ(d.count, 5u);
  }
  // A value never given has no literal, even where the table was widened past it.
  EXPECT_EQ(table.byValue(1).leaf, 0u);
}

// Literals by value and by text take their leaves and their records from the same blocks, one
// after another, without overlapping.
TEST(LiteralTable, LeavesAndRecordsByValueAndByTextDoNotOverlap) {
  Arena arena;
  LiteralTable table;
  constexpr std::uint32_t kCount = 6000;
  std::vector<unsigned char*> leaves, records;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const LiteralTable::Room room = table.room(arena);
    leaves.push_back(static_cast<unsigned char*>(room.leaf));
    records.push_back(reinterpret_cast<unsigned char*>(room.record));
    if (i % 3 != 0) {
      LiteralTable::Slot& s = table.byValue(i);
      table.keep(s, room, 3, LiteralDigits{i, 4});
    }
  }
  for (auto [starts, bytes] : {std::pair{leaves, kLiteralLeafBytes}, {records, sizeof(SymRec)}}) {
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
      ASSERT_GE(starts[i] - starts[i - 1], static_cast<std::ptrdiff_t>(bytes)) << i;
  }
  for (std::uint32_t i = 1; i < kCount; ++i) {
    if (i % 3 == 0) continue;
    const LiteralTable::Slot s = table.byValue(i);
    EXPECT_EQ(table.leaf(s), reinterpret_cast<AstNode*>(leaves[i])) << i;
    EXPECT_EQ(table.record(s), reinterpret_cast<SymRec*>(records[i])) << i;
  }
}
