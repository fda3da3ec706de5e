// The lexical analyzer: turns standard input into tokens and echoes the source as the listing.
#pragma once
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "parser/parser.h"

namespace i16c {

// Token codes: a single character stands for itself; 0 is end of input.
enum Token : int {
  AND = 257, ELSE, IF, /* INT = 260 (tree.h) */ NOT = 261, OR, PRINT, READ, WHILE,
  DECIMCONST = 266, GE, LE, NE, EQ, ID,
};

int lookupKeyword(std::string_view lexeme);

class Scanner {
 public:
  Scanner(int fd, bool interactive, Sink& echo) : fd_(fd), interactive_(interactive), echo_(echo) {}
  // The next token's code, after echoing its text; fills `value` for the tokens that carry text.
  int nextToken(ParseValue& value);

 private:
  // Byte i of the current lexeme, or -1 at end of input.
  int peek(std::size_t i) {
    if (pos_ + i < lim_) return static_cast<unsigned char>(buf_[pos_ + i]);
    return peekSlow(i);
  }
  int peekSlow(std::size_t i);
  void refill();
  void take(std::size_t n, ParseValue* value);  // echoes (and copies) the first n bytes

  int fd_;
  bool interactive_;
  Sink& echo_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;  // start of the current lexeme
  std::size_t lim_ = 0;  // end of the bytes read
  bool eof_ = false;
};

}  // namespace i16c
