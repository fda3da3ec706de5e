// Faulting in the arena's reservation ahead of the allocations. Private to the arena.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace i16c {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// A huge page that took longer than this to fault in had to be backed by the host again: some
// ten times one it still backs (see FaultIn).
constexpr std::int64_t kSlowHugePageNs = 1'000'000;
// So many slow huge pages in a row send the rest of a reservation to small pages.
constexpr int kSlowInRow = 2;

// Helper threads fault in a reservation's huge pages in order, each taking the next one not
// yet taken, as long as it lies within a fixed lead ahead of the allocation pointer. Zeroing a
// fresh page is the kernel's slowest step for the allocating thread; two helpers keep ahead of
// the parser. They time each huge page, and after two slow ones in a row send the rest to small
// pages, as FaultIn does.
class Prefault {
 public:
  // [from, to) lies in a reservation that starts at a huge page boundary. Throws
  // std::system_error when no thread can be had.
  Prefault(unsigned char* from, unsigned char* to, std::int64_t slowNs = kSlowHugePageNs);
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
  void timed(std::int64_t ns);
  std::atomic<unsigned char*> position_;  // the allocation pointer, as last reported
  std::atomic<std::size_t> taken_{0};     // huge pages handed out, counted from base_
  std::atomic<bool> quit_{false};
  unsigned char* base_;
  std::size_t pages_;
  std::int64_t slowNs_;
  std::atomic<int> slowInRow_{0};   // huge pages, as the helpers finish them
  std::atomic<bool> small_{false};  // the pages not yet taken are advised for small pages
  std::thread threads_[kHelpers];
};

// On one processor, where helpers could only take turns with it, the allocating thread faults
// in each huge page itself as its allocations reach it, in one call that it times. On a virtual
// machine whose host takes free memory back, a huge page that the host must back again costs
// some fifty times one it still backs: 4.5 ms against 80 us here. Small pages come from the
// kernel's smaller free blocks, which such a host leaves backed: 0.6 ms for the same 2 MB. One
// slow huge page alone is common; two in a row mostly mean that all the rest would be slow too,
// and the rest go in small pages.
class FaultIn {
 public:
  static constexpr std::int64_t kSlowNs = kSlowHugePageNs;
  // [from, to): whole huge pages of a reservation, advised for huge pages. Two huge pages in a
  // row that take longer than `slowNs` each of this thread's time send the rest to small pages.
  FaultIn(unsigned char* from, unsigned char* to, std::int64_t slowNs = kSlowNs)
      : next_(from), end_(to), slowNs_(slowNs) {}
  // Faults in every page below `position`, a huge page boundary.
  void reach(unsigned char* position) {
    if (position > next_ && next_ < end_) advance(position);
  }
  bool smallPages() const { return small_; }

 private:
  void advance(unsigned char* position);
  unsigned char* next_;  // where the pages not yet faulted in begin
  unsigned char* end_;
  std::int64_t slowNs_;
  int slowInRow_ = 0;
  bool small_ = false;
};

}  // namespace i16c
