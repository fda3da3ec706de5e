// The generator's frame stack keeps every entry through its growth, last in first out.
#include <gtest/gtest.h>

#include <cstddef>

#include "codegen/frame_stack.h"

namespace {

struct Entry {
  std::size_t index;
  unsigned char tag;
};

TEST(FrameStack, KeepsEntriesThroughGrowthInOrder) {
  i16c::FrameStack<Entry> stack;
  EXPECT_TRUE(stack.empty());
  // Past several doublings, with pops between pushes so that growth meets a stack that has
  // already shrunk.
  constexpr std::size_t kCount = 20 * i16c::FrameStack<Entry>::kFirst + 3;
  std::size_t pushed = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    stack.push() = {i, static_cast<unsigned char>(i * 7)};
    ++pushed;
    if (i % 5 == 4) {
      ASSERT_EQ(stack.back().index, i);
      stack.pop();  // the entry just pushed
      --pushed;
      stack.back().tag ^= 0xFF;  // written in place, as the walk does
    }
  }
  std::size_t expected = kCount;
  for (; pushed > 0; --pushed) {
    // The index of the next entry left, counting down past the ones popped.
    do --expected;
    while (expected % 5 == 4);
    ASSERT_FALSE(stack.empty());
    const Entry& e = stack.back();
    ASSERT_EQ(e.index, expected);
    const bool flipped = expected % 5 == 3;
    EXPECT_EQ(e.tag, static_cast<unsigned char>(expected * 7) ^ (flipped ? 0xFF : 0));
    stack.pop();
  }
  EXPECT_TRUE(stack.empty());
}

}  // namespace
