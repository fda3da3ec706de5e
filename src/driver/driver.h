// The run of the compiler: its streams, its fatal error, and the phases in order.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace i16c {

// Every error that ends a run. It carries the one line to print and the exit status; the run's
// top level prints it on the right stream after whatever the listing has already written.
struct Fatal {
  enum class Stream { Out, Err };
  int status;
  Stream stream;
  std::string text;  // the whole line, newline included
};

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
  void flush();                // hands everything buffered to the stream
  std::uint64_t written() const { return total_ + used_; }
  // Once *stop is set, the next write throws Stopped: the run has failed elsewhere and what
  // this sink writes will be discarded.
  struct Stopped {};
  void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
  const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t kCap = 1 << 18;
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
};

// What one run works with. `dir` is where the five files go.
struct RunConfig {
  int in = 0;
  int out = 1;
  int err = 2;
  std::string dir = ".";
  bool interactive = false;  // standard input is a terminal: read a line at a time
};

// Runs the whole compiler once, the listing and the dump going to `out`. Any error that ends the
// run arrives as Fatal; no output file has been changed then.
void compile(const RunConfig& cfg, Sink& out, Sink& err);

// Prints a Fatal on its stream, after what `out` holds, and returns its status.
int report(const Fatal& f, Sink& out, Sink& err);

// compile and report together: the exit status of one run.
int run(const RunConfig& cfg);

}  // namespace i16c
