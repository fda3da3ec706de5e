#include "base/prefault.h"

#include <sys/mman.h>

#include <cstdint>

namespace i16c {

namespace {

constexpr std::size_t kLead =
    2 * kHugePage;  // how far ahead of the allocations pages are faulted in

}  // namespace

Prefault::Prefault(unsigned char* from, unsigned char* to)
    : position_(from),
      base_(reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(from) &
                                             ~(kHugePage - 1))),
      pages_(static_cast<std::size_t>(to - base_) / kHugePage) {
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
      // Populates without writing: the parser may be using the same pages meanwhile.
      if (::madvise(base_ + k * kHugePage, kHugePage, MADV_POPULATE_WRITE) != 0) return;
      continue;
    }
    position_.wait(seen);
  }
}

}  // namespace i16c
