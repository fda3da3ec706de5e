#include <gtest/gtest.h>

#include "parser/lalr.h"
#include "parser/parser.h"

// The grammar alone must give the LALR(1) automaton its timing depends on: 81 states with the
// initial and the final one, 36 of them reducing without a lookahead, and no conflict.
TEST(Automaton, HasTheExpectedShape) {
  i16c::AutomatonStats s = i16c::automatonStats();
  EXPECT_EQ(s.states, 81);
  EXPECT_EQ(s.consistent, 36);
  EXPECT_EQ(s.conflicts, 0);
}

// The tables that fuse a goto with the step after it must say what the plain tables do: from
// each goto, on each column, the chain reductions walked through the plain gotos, then that
// state's step. A shift whose state reduces at once by a one-symbol rule must carry the row of
// that reduction's goto, and whether the state it leads to reads a lookahead.
TEST(Automaton, FusedGotosAgreeWithThePlainTables) {
  using namespace i16c;
  const Automaton& a = automaton();
  const unsigned shift = static_cast<unsigned>(a.rowShift);
  const auto stepOf = [&](unsigned s, unsigned c) { return a.step[s << shift | c]; };
  const auto gotoOf = [&](unsigned s, unsigned nt) { return a.gotos[s * NT_COUNT + nt]; };
  int checked = 0;
  for (unsigned s = 0; s < static_cast<unsigned>(a.states); ++s) {
    for (unsigned nt = 0; nt < static_cast<unsigned>(NT_COUNT); ++nt) {
      if (gotoOf(s, nt) < 0) continue;
      const unsigned rowStart = a.gotoRow[s << shift | nt];
      // The columns a token maps to, and the one of no lookahead: the others are never read.
      for (unsigned c = 0; c <= static_cast<unsigned>(a.noToken);
           c = c + 1 == static_cast<unsigned>(a.columns) ? a.noToken : c + 1) {
        unsigned top = static_cast<unsigned>(gotoOf(s, nt));
        std::uint32_t e = stepOf(top, c);
        while ((e & Step::KIND) == Step::Chain) {
          const std::int16_t next = gotoOf(s, e >> Step::NONTERMINAL & 31);
          ASSERT_GE(next, 0) << "state " << s << ", nonterminal " << nt;
          top = static_cast<unsigned>(next);
          e = stepOf(top, c);
        }
        const std::uint64_t fused = a.then[rowStart | c];
        EXPECT_EQ(fused >> 32 >> shift, top)
            << "state " << s << ", nonterminal " << nt << ", column " << c;
        EXPECT_EQ(static_cast<std::uint32_t>(fused), e)
            << "state " << s << ", nonterminal " << nt << ", column " << c;
        ++checked;
      }
    }
    for (unsigned c = 0; c < static_cast<unsigned>(a.columns); ++c) {
      const std::uint32_t e = stepOf(s, c);
      if ((e & Step::KIND) != Step::ShiftGoto) continue;
      const unsigned nt = e >> Step::NONTERMINAL & 31;
      ASSERT_GE(gotoOf(s, nt), 0);
      EXPECT_EQ((e >> Step::ROW & 63) << shift, a.gotoRow[s << shift | nt])
          << "state " << s << ", column " << c;
      const std::uint32_t after =
          static_cast<std::uint32_t>(a.then[(e >> Step::ROW & 63) << shift | a.noToken]);
      EXPECT_EQ((e & Step::READS) != 0, after == Step::Read) << "state " << s << ", column " << c;
    }
  }
  EXPECT_GT(checked, 0);
}
