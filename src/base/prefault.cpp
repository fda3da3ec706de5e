#include "base/prefault.h"

#include <sys/mman.h>

#include <cstdint>
#include <ctime>

namespace i16c {

namespace {

constexpr std::size_t kLead =
    2 * kHugePage;  // how far ahead of the allocations pages are faulted in

std::int64_t threadNs() {
  timespec t;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Prefault::Prefault(unsigned char* from, unsigned char* to, std::int64_t slowNs)
    : position_(from),
      base_(reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(from) &
                                             ~(kHugePage - 1))),
      pages_(static_cast<std::size_t>(to - base_) / kHugePage),
      slowNs_(slowNs) {
  try {
    for (std::thread& t : threads_) t = std::thread([this] { run(); });
  } catch (...) {
    stop();
    throw;
  }
}

Prefault::~Prefault() {
  stop();
}

void Prefault::stop() {
  quit_ = true;
  position_.store(nullptr);  // a waiter wakes only on a changed value
  position_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void Prefault::run() {
  for (;;) {
    unsigned char* seen = position_.load();
    if (quit_) return;
    std::size_t k = taken_.load();
    if (k < pages_ && base_ + k * kHugePage < seen + kLead) {
      if (!taken_.compare_exchange_weak(k, k + 1)) continue;
      const bool timing = !small_.load(std::memory_order_relaxed);
      const std::int64_t start = timing ? threadNs() : 0;
      // Populates without writing: the parser may be using the same pages meanwhile.
      if (::madvise(base_ + k * kHugePage, kHugePage, MADV_POPULATE_WRITE) != 0) return;
      if (timing) timed(threadNs() - start);
      continue;
    }
    position_.wait(seen);
  }
}

// Pages already taken keep their huge pages; advice on pages the parser is using meanwhile
// changes only how the rest are backed.
void Prefault::timed(std::int64_t ns) {
  if (ns <= slowNs_) {
    slowInRow_.store(0, std::memory_order_relaxed);
    return;
  }
  if (slowInRow_.fetch_add(1, std::memory_order_relaxed) + 1 < kSlowInRow || small_.exchange(true))
    return;
  unsigned char* const from = base_ + taken_.load() * kHugePage;
  unsigned char* const end = base_ + pages_ * kHugePage;
  if (from < end) ::madvise(from, static_cast<std::size_t>(end - from), MADV_NOHUGEPAGE);
}

void FaultIn::advance(unsigned char* position) {
  while (next_ < position && next_ < end_) {
    const std::int64_t start = small_ ? 0 : threadNs();
    // Where the kernel cannot populate, the pages fault in as they are touched.
    if (::madvise(next_, kHugePage, MADV_POPULATE_WRITE) != 0) {
      end_ = next_;
      return;
    }
    next_ += kHugePage;
    if (small_) continue;
    slowInRow_ = threadNs() - start > slowNs_ ? slowInRow_ + 1 : 0;
    if (slowInRow_ == kSlowInRow) {
      small_ = true;
      ::madvise(next_, static_cast<std::size_t>(end_ - next_), MADV_NOHUGEPAGE);
    }
  }
}

}  // namespace i16c
