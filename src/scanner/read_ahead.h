// Reading and scanning a large file ahead, on a thread of its own. Private to the scanner.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "scanner/scanner.h"

namespace i16c {

// Bytes read and their lexemes. The last lexeme, unless input ended, goes on in the next block
// and is carried over to it; so does whatever no longer fits the block's tokens or events.
struct AheadBlock {
  // A block ends early once it holds this many tokens or events.
  static constexpr std::size_t kTokens = std::size_t{1} << 16;
  static constexpr std::size_t kEvents = 1024;
  // What stops the tokens at a point: the parser's thread meets it there.
  struct Event {
    std::size_t at;       // the index of the token it comes before
    const char* where;    // its place in the bytes
    const char* message;  // of the fatal error it is; null: an unknown character
  };
  std::vector<char> bytes;  // then a NUL, then slack
  std::size_t whole = 0;    // the bytes of the lexemes scanned
  std::unique_ptr<Lexeme[]> tokens{new Lexeme[kTokens]};
  std::size_t tokenCount = 0;
  Event events[kEvents];
  std::size_t eventCount = 0;
  bool last = false;  // nothing follows
};

// The reader fills a few blocks ahead of the parser's thread, which takes them in order and
// gives each back once it is used up. Whatever stops the scan (an error, the end of input) is
// a block's last event or token: the parser's thread raises it where the plain scanner would
// have, after everything before it.
class ReadAhead {
 public:
  // Reading ahead pays for a large regular file only, and must not wait on input that may
  // never come: null when fd is not such a file, or when no thread can be had.
  static std::unique_ptr<ReadAhead> start(int fd);
  // The same for the bytes of a regular file from `offset` on, read in place: the file's own
  // position, which another reader may be using, is left alone. Null when no thread can be had.
  static std::unique_ptr<ReadAhead> startAt(int fd, std::uint64_t offset);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The next block, waiting for it; null if the reader failed without one to say so.
  AheadBlock* take();
  void giveBack(AheadBlock* b);

 private:
  // Blocks of this much (at least), this many of them read but not yet used up. A block this
  // large goes to the listing's stream without a copy.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 19;
  static constexpr int kBlocks = 3;

  ReadAhead(int fd, std::int64_t at);
  static std::unique_ptr<ReadAhead> launch(int fd, std::int64_t at);
  AheadBlock* nextSpare();
  void publish(AheadBlock* b);
  void run();
  void readAll();

  int fd_;
  std::int64_t at_;  // where the next read goes on in the file; -1: at the file's own position
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<AheadBlock*> ready_;  // scanned, in order
  std::vector<AheadBlock*> spare_;
  bool quit_ = false;
  bool broken_ = false;  // the reader failed without a block to say so
  AheadBlock blocks_[kBlocks];
  std::thread reader_;
};

}  // namespace i16c
