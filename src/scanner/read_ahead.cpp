/*
 * A thread of its own reads the input and scans it into tokens while the parser's side works on
 * earlier ones. A fixed set of blocks goes round between the two: the reader takes a spare one,
 * fills and publishes it, and the other side takes the blocks in that order and gives them back.
 * One mutex and one condition guard both lists and the flags that end a wait. A block's contents
 * are used without the lock, as it belongs to one side at a time.
 */
#include "scanner/read_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "base/fatal.h"
#include "scanner/scan.h"

namespace i16c {

std::unique_ptr<ReadAhead> ReadAhead::start(int fd) {
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // A pipe fails at lseek; -1 below makes the reader go on from the descriptor's own position.
  if (at < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size - at < static_cast<off_t>(kBlockBytes))
    return nullptr;
  return launch(fd, -1);
}

std::unique_ptr<ReadAhead> ReadAhead::startAt(int fd, std::uint64_t offset) {
  struct stat st;
  // The offset must fit the signed at_, whose negative values mean the descriptor's own position.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || offset > INT64_MAX) return nullptr;
  return launch(fd, static_cast<std::int64_t>(offset));
}

std::unique_ptr<ReadAhead> ReadAhead::launch(int fd, std::int64_t at) {
  try {
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(fd, at));
    ahead->reader_ = std::thread(&ReadAhead::run, ahead.get());
    return ahead;
  } catch (const std::system_error&) {  // no thread: read as it comes
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

ReadAhead::ReadAhead(int fd, std::int64_t at) : fd_(fd), at_(at) {
  for (AheadBlock& b : blocks_) spare_.push_back(&b);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

AheadBlock* ReadAhead::take() {
  std::unique_lock<std::mutex> g(lock_);
  // Blocks published before a failure are still handed out, null only after them. The reader ends
  // after a block marked last without setting broken_, so one more call would wait forever.
  changed_.wait(g, [&] { return !ready_.empty() || broken_; });
  if (ready_.empty()) return nullptr;
  AheadBlock* b = ready_.front();
  ready_.pop_front();
  return b;
}

// The reader may refill the block at once: pointers into its bytes, tokens or events end here.
void ReadAhead::giveBack(AheadBlock* b) {
  {
    std::lock_guard<std::mutex> g(lock_);
    spare_.push_back(b);
  }
  changed_.notify_all();
}

AheadBlock* ReadAhead::nextSpare() {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [&] { return quit_ || !spare_.empty(); });
  // The one place where quit_ is tested, so the destructor waits until a block in hand is
  // finished.
  if (quit_) return nullptr;
  AheadBlock* b = spare_.back();
  spare_.pop_back();
  return b;
}

void ReadAhead::publish(AheadBlock* b) {
  {
    std::lock_guard<std::mutex> g(lock_);
    ready_.push_back(b);
  }
  changed_.notify_all();
}

void ReadAhead::run() {
  try {
    readAll();
  } catch (...) {
    {
      std::lock_guard<std::mutex> g(lock_);
      broken_ = true;
    }
    changed_.notify_all();
  }
}

// Reads and scans block after block. Whatever stops the scan (an error, the end of input) is
// the block's last event or token, and the reader stops there: the parser's thread raises it
// where the plain scanner would have, after everything before it.
void ReadAhead::readAll() {
  std::vector<char> carry;  // what went on past the last block
  bool first = true;
  bool eof = false;
  for (;;) {
    AheadBlock* b = nextSpare();
    if (!b) return;
    b->tokenCount = b->eventCount = b->whole = 0;
    b->last = false;
    auto stopAt = [&](const char* where, const char* message) {
      b->events[b->eventCount++] = {b->tokenCount, where, message};
      b->last = true;
      publish(b);
    };
    std::size_t lim = carry.size();
    try {
      // At least kReadBlock bytes of room beyond the carried ones, so that each block gets
      // further.
      const std::size_t size = std::max(kBlockBytes, lim + kReadBlock) + kSlack;
      if (b->bytes.size() < size) b->bytes.resize(size);
    } catch (const std::bad_alloc&) {
      // Nothing of the carried bytes is in the listing yet, so nothing to scan.
      return stopAt(b->bytes.data(), first ? kNoBuffer : kOverflow);
    }
    if (lim != 0) std::memcpy(b->bytes.data(), carry.data(), lim);
    first = false;
    for (;;) {
      // Read the block full, then scan it.
      bool failed = false;
      try {
        while (!eof && lim < b->bytes.size() - kSlack) {
          char* const to = b->bytes.data() + lim;
          const std::size_t room = b->bytes.size() - kSlack - lim;
          std::size_t got;
          if (at_ < 0) {
            got = readSome(fd_, to, room);
          } else {
            got = readSomeAt(fd_, to, room, static_cast<std::uint64_t>(at_));
            at_ += static_cast<std::int64_t>(got);
          }
          if (got == 0) eof = true;
          lim += got;
        }
      } catch (const Fatal&) {
        failed = true;
      }
      b->bytes[lim] = '\0';
      const auto* const base = reinterpret_cast<const unsigned char*>(b->bytes.data());
      const unsigned char* p = base;
      Stop st;
      for (;;) {
        Lexeme* out = b->tokens.get() + b->tokenCount;
        st = scan(p, base + lim, !eof || failed, out, b->tokens.get() + AheadBlock::kTokens);
        b->tokenCount = static_cast<std::size_t>(out - b->tokens.get());
        // The last event slot is kept for stopAt; the unknown byte then starts the next block.
        if (st != Stop::Unknown || b->eventCount == AheadBlock::kEvents - 1) break;
        // After three tokens and a '?', the event is {3, its place, null}, and the scan goes on
        // behind it with token 3.
        b->events[b->eventCount++] = {b->tokenCount, reinterpret_cast<const char*>(p), nullptr};
        ++p;
      }
      b->whole = static_cast<std::size_t>(p - base);
      const char* const at = reinterpret_cast<const char*>(p);
      if (st == Stop::TooLong) return stopAt(at, kTooLong);
      if (st == Stop::End) {
        b->last = true;
        return publish(b);
      }
      if (failed && st == Stop::Need) return stopAt(at, kReadFailed);
      if (b->whole != 0 || b->tokenCount != 0 || b->eventCount != 0) break;
      // Nothing whole: a run of white space longer than the block. Grow it and read on.
      try {
        // The bytes may move, which is harmless only because no token or event points into them
        // yet.
        b->bytes.resize(2 * (b->bytes.size() - kSlack) + kSlack);
      } catch (const std::bad_alloc&) {
        return stopAt(b->bytes.data(), kOverflow);
      }
    }
    // Copied before publish, after which the block is the other side's. With whole 100 and lim
    // 107, seven bytes open the next block.
    try {
      carry.assign(b->bytes.data() + b->whole, b->bytes.data() + lim);
    } catch (const std::bad_alloc&) {
      return stopAt(b->bytes.data() + b->whole, kOverflow);
    }
    publish(b);
  }
}

}  // namespace i16c
