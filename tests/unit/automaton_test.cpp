#include <gtest/gtest.h>

#include "parser/parser.h"

// The grammar alone must give the LALR(1) automaton its timing depends on: 81 states with the
// initial and the final one, 36 of them reducing without a lookahead, and no conflict.
TEST(Automaton, HasTheExpectedShape) {
  i16c::AutomatonStats s = i16c::automatonStats();
  EXPECT_EQ(s.states, 81);
  EXPECT_EQ(s.consistent, 36);
  EXPECT_EQ(s.conflicts, 0);
}
