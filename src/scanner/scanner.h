// The lexical analyzer: turns standard input into tokens and echoes the source as the listing.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/sink.h"
#include "base/tokens.h"

namespace i16c {

// A token as the scanner hands it over. `text` points at the lexeme in the scanner's bytes,
// with at least LEXEME_READ bytes readable from there; it stays valid until the next token
// is asked for.
struct Lexeme {
  const char* text;
  std::int16_t code;
  std::uint8_t len;
};
constexpr std::size_t LEXEME_READ = 16;

// Tokens are handed over in batches of what the bytes read so far hold. The listing is copied
// from those bytes in blocks and lags behind; every point where the run can show something
// else (a read that may wait on a terminal, an unknown character's line, an error, the end)
// first brings it up to where echoing one lexeme at a time would have left it. Whatever can
// end the run or print is met only once the parser asks for a token beyond it, so the parser
// sees the same sequence of events as with one token at a time.
//
// With `readAhead`, a large regular file is read and scanned ahead by a thread of its own; the
// listing and every event stay with the parser's thread.
class Scanner {
 public:
  Scanner(int fd, bool interactive, bool readAhead, Sink& echo);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner();

  // The next token; the listing counts it as echoed.
  const Lexeme& next() {
    if (next_ == end_) fill();
    return *next_++;
  }
  // Writes the listing up to the end of the last token handed over. The parser calls it before
  // anything else can be written after the listing.
  void syncListing() {
    if (next_ != begin_) echoTo(next_[-1].text + next_[-1].len);
  }


 private:
  struct Block;  // bytes read ahead, scanned
  struct Ahead;  // the reading thread and its blocks
  static constexpr std::size_t kBatch = 512;
  void fill();
  void fillFromBuffer();
  void fillAhead();
  void refill();
  void echoTo(const char* at) {
    if (at > echoed_) {
      echo_.put(std::string_view(echoed_, static_cast<std::size_t>(at - echoed_)));
      echoed_ = at;
    }
  }
  void unknownCharacter(const char* at);  // its line in the listing, which skips it

  int fd_;
  bool interactive_;
  bool readAhead_;
  Sink& echo_;
  const char* echoed_ = nullptr;  // the end of what the listing holds, in the current bytes
  // The tokens being handed over: [begin_, end_), next_ the next one.
  const Lexeme* begin_ = nullptr;
  const Lexeme* next_ = nullptr;
  const Lexeme* end_ = nullptr;
  bool started_ = false;

  // Read here, a block at a time, when nothing reads ahead: the bytes read, then a NUL at lim_
  // that ends every run of letters, digits or blanks, then slack for LEXEME_READ.
  std::vector<char> buf_;
  std::size_t pos_ = 0;  // start of the first lexeme not yet scanned
  std::size_t lim_ = 0;  // end of the bytes read
  bool eof_ = false;
  Lexeme batch_[kBatch];

  std::unique_ptr<Ahead> ahead_;
  Block* block_ = nullptr;  // the one being handed over
  std::size_t token_ = 0;   // its next token not yet handed over
  std::size_t event_ = 0;   // and its next event
};

}  // namespace i16c
