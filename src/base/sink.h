// The buffered writer that every output of the run goes through.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal.h"

namespace i16c {

// A buffered writer for one output stream: a file descriptor (written in large blocks) or, for
// tests, a string. A failed write throws Fatal naming the stream.
class Sink {
 public:
  Sink(int fd, std::string name);
  explicit Sink(std::string* capture);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();

  void put(std::string_view s) {
    if (s.size() <= kCap - used_) {
      std::char_traits<char>::copy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      putSlow(s);
    }
  }
  void put(char c) {
    if (used_ == kCap) drain();
    buf_[used_++] = c;
  }
  void blanks(std::size_t n);  // n blanks, set in the buffer in blocks, never one at a time
  // A large block, written as it is after what is buffered, without a copy into the buffer.
  void putBlock(std::string_view s) {
    flush();
    writeOut(s.data(), s.size());
  }
  // Room for n <= kRoom bytes written straight into the buffer; advance() commits them.
  static constexpr std::size_t kRoom = 4096;
  char* room(std::size_t n) {
    if (n > kCap - used_) drain();
    return buf_ + used_;
  }
  void advance(std::size_t n) { used_ += n; }
  // The end of the buffer: after room(), a writer may fill up to here and advance() by what
  // it keeps.
  char* roomEnd() { return buf_ + kCap; }
  void flush();  // hands everything buffered to the stream
  // For a file: a full buffer is written in whole chunks, at multiples of kChunk from where
  // the sink began, so that the file's page cache is filled in whole, aligned folios rather
  // than in many small ones about each write's ends.
  void writeInChunks() { chunked_ = true; }
  std::uint64_t written() const { return total_ + used_; }
  // Once *stop is set, the next write throws Stopped: the run has failed elsewhere and what
  // this sink writes will be discarded.
  struct Stopped {};
  void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
  const std::string& name() const { return name_; }

 private:
  // The buffer's last kRoom bytes let it fill past a chunk.
  static constexpr std::size_t kChunk = 1 << 18;
  static constexpr std::size_t kCap = kChunk + kRoom;
  void putSlow(std::string_view s);
  void drain();
  void writeOut(const char* p, std::size_t n);
  int fd_ = -1;
  std::string* capture_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  std::string name_;
  char* buf_;
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
  bool chunked_ = false;
};

}  // namespace i16c
