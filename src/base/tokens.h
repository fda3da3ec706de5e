// Token codes, shared by the scanner and the parser's tables. A single character stands for
// itself; 0 is the end of input. The node of the type keyword and a declared name's type carry
// the keyword's code.
#pragma once

namespace i16c {

// clang-format off
enum Token : int {
  AND = 257, ELSE, IF, INT, NOT, OR, PRINT, READ, WHILE,
  DECIMCONST, GE, LE, NE, EQ, ID,
};
// clang-format on
static_assert(INT == 260 && WHILE == 265 && DECIMCONST == 266 && ID == 271);

// Every token code is below this.
constexpr int TOKEN_LIMIT = ID + 1;

}  // namespace i16c
