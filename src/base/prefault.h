// Faulting in the arena's reservation ahead of the allocations. Private to the arena.
#pragma once
#include <atomic>
#include <cstddef>
#include <thread>

namespace i16c {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Helper threads fault in a reservation's huge pages in order, each taking the next one not
// yet taken, as long as it lies within a fixed lead ahead of the allocation pointer. Zeroing a
// fresh page is the kernel's slowest step for the allocating thread; two helpers keep ahead of
// the parser.
class Prefault {
 public:
  // [from, to) lies in a reservation that starts at a huge page boundary. Throws
  // std::system_error when no thread can be had.
  Prefault(unsigned char* from, unsigned char* to);
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;
  ~Prefault();
  // Where the allocations have got to.
  void report(unsigned char* position) {
    position_.store(position, std::memory_order_relaxed);
    position_.notify_all();
  }

 private:
  static constexpr int kHelpers = 2;
  void run();
  void stop();
  std::atomic<unsigned char*> position_;  // the allocation pointer, as last reported
  std::atomic<std::size_t> taken_{0};     // huge pages handed out, counted from base_
  std::atomic<bool> quit_{false};
  unsigned char* base_;
  std::size_t pages_;
  std::thread threads_[kHelpers];
};

}  // namespace i16c
