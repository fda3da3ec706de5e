// The lexical analyzer: turns standard input into tokens and echoes the source as the listing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/limits.h"
#include "base/position.h"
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
struct ScanOptions {
  bool interactive = false;  // read a line at a time
  bool readAhead = false;
  bool positions = false;  // position() may be asked
  // Non-null: an unknown character is a warning here, "NAME:LINE:COLUMN: warning: ...", and no
  // line of the listing (positions must be on).
  Sink* warnings = nullptr;
  std::string_view name;
  // Offsets in the input count from `origin`, where the input begins in the file.
  std::int64_t origin = 0;
  // With `part`, only the input from `from` on, read in place by a reader ahead of its own
  // (readAhead must be set): fd is a regular file that another scanner reads too.
  bool part = false;
  std::uint64_t from = 0;
  // Before the first token at or after this offset, a hand-off marker (isHandOff) is handed
  // over once, then that token. Met only where the input is read ahead.
  std::uint64_t stopAt = UINT64_MAX;
};

class Scanner {
 public:
  Scanner(int fd, const ScanOptions& options, Sink& echo);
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
  void syncListing();
  // Where the token handed over last begins. With positions on, asked once for each token, in
  // order; the newlines are counted from the last token on, never again from the start.
  SourcePos position(const Lexeme& token);

  // The offset in the input of a token handed over last (or of the marker: of the token it
  // comes before).
  std::uint64_t offset(const Lexeme& token) const;
  static bool isHandOff(const Lexeme& token) { return token.code == AND && token.len == 0; }
  // Just after the marker, when another scanner has read the input from there on up to `end`:
  // the listing is completed with those bytes, read from the file, and nothing more is echoed.
  void echoInputTo(std::uint64_t end);

 private:
  struct Impl;  // the bytes, the batch and the reader ahead (scanner.cpp)
  void fill();
  // The batch being handed over: [begin_, end_), next_ the next token.
  const Lexeme* begin_ = nullptr;
  const Lexeme* next_ = nullptr;
  const Lexeme* end_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace i16c
