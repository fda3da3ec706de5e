/*
 * Gathers output in one buffer and passes it to a descriptor or a string. Small puts only copy;
 * once the buffer is full, drain() or flush() hands its bytes to writeOut(), which adds them to
 * total_. The destructor writes nothing, so flush() must come before it.
 */
#include "base/sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace i16c {

Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)), buf_(new char[kCap]) {}
Sink::Sink(std::string* capture) : capture_(capture), name_("capture"), buf_(new char[kCap]) {}
Sink::~Sink() {
  delete[] buf_;
}

void Sink::writeOut(const char* p, std::size_t n) {
  total_ += n;
  if (capture_) {
    capture_->append(p, n);
    return;
  }
  if (fd_ < 0) return;  // an earlier write failed; the error has been raised already
  if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped{};
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : EIO;
      // Later writes return at the test above, so one failure is raised once.
      fd_ = -1;
      cannotWrite(name_, e);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Up to the last chunk boundary that what is buffered passes; the rest moves to the front.
void Sink::drain() {
  // With 262200 bytes buffered from offset 0, past is 56: 262144 go out and 56 stay. Since past is
  // below kChunk, more than kRoom bytes come free, as room() needs.
  const auto past = static_cast<std::size_t>((total_ + used_) % kChunk);
  if (!chunked_ || past >= used_) {
    flush();
    return;
  }
  const std::size_t n = used_ - past;
  writeOut(buf_, n);
  std::memmove(buf_, buf_ + n, past);
  used_ = past;
}

void Sink::flush() {
  if (used_ == 0) return;
  const std::size_t n = used_;
  // Cleared before the write: if writeOut() throws, total_ already includes these bytes, and
  // written() would count them twice.
  used_ = 0;
  writeOut(buf_, n);
}

void Sink::putSlow(std::string_view s) {
  if (chunked_) {
    drain();
    if (s.size() <= kCap - used_) {
      std::memcpy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
  }
  flush();
  if (s.size() >= kCap) {
    writeOut(s.data(), s.size());
  } else {
    std::memcpy(buf_, s.data(), s.size());
    used_ = s.size();
  }
}

void Sink::blanks(std::size_t n) {
  while (n > 0) {
    if (used_ == kCap) drain();
    std::size_t k = std::min(n, kCap - used_);
    std::memset(buf_ + used_, ' ', k);
    used_ += k;
    n -= k;
  }
}

}  // namespace i16c
