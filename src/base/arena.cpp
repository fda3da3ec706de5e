#include "base/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "base/fatal.h"
#include "base/prefault.h"

namespace i16c {

namespace {

// Address space only: pages are backed as they are touched.
constexpr std::size_t kReservation = std::size_t{64} << 30;
constexpr std::size_t kReportStep =
    kHugePage;  // how often the prefault helpers hear where the allocations are
constexpr std::size_t kPrefaultStart = 4 * kHugePage;  // small programs never start them
// A slot reaches 8 GiB either way: two parts of 4 GiB each keep every distance within it.
constexpr std::size_t kPart = std::size_t{4} << 30;

}  // namespace

Arena::Arena(Pages pages) {
  if (pages != Pages::Blocks) reserve(pages);
}

Arena::Arena(Part, unsigned char* from, unsigned char* to)
    : next_(from), reservation_(from), reservationEnd_(to), inReservation_(true) {}

std::unique_ptr<Arena> Arena::splitOff() {
  const auto part = static_cast<std::ptrdiff_t>(kPart);
  if (!inReservation_ || reservationEnd_ - reservation_ < 2 * part || next_ - reservation_ >= part)
    return nullptr;
  unsigned char* const mid = reservation_ + kPart;
  std::unique_ptr<Arena> second(new Arena(Part{}, mid, mid + kPart));
  reservationEnd_ = mid;
  if (left_ > static_cast<std::size_t>(mid - next_)) left_ = static_cast<std::size_t>(mid - next_);
  return second;
}

void Arena::releaseAhead() {
  if (!inReservation_ || !prefault_) return;
  prefault_.reset();
  const auto at = reinterpret_cast<std::uintptr_t>(next_);
  auto* from = reinterpret_cast<unsigned char*>((at + kHugePage - 1) & ~(kHugePage - 1));
  // The helpers stay within a few pages of the allocations.
  unsigned char* const to = std::min(reservationEnd_, from + 4 * kHugePage);
  if (from < to) ::madvise(from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

Arena::~Arena() {
  prefault_.reset();
  for (auto [p, n] : blocks_) ::munmap(p, n);
}

void Arena::reserve(Pages pages) {
  void* p = ::mmap(nullptr, kReservation + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  blocks_.emplace_back(p, kReservation + kHugePage);
  auto base = reinterpret_cast<std::uintptr_t>(p);
  reservation_ = reinterpret_cast<unsigned char*>((base + kHugePage - 1) & ~(kHugePage - 1));
  reservationEnd_ = reservation_ + kReservation;
  // The first huge page stays in small pages: a small program touches only a few of them.
  ::madvise(reservation_ + kHugePage, kReservation - kHugePage, MADV_HUGEPAGE);
  helpers_ = pages == Pages::Helpers;
  if (pages == Pages::Here)
    faultIn_ = std::make_unique<FaultIn>(reservation_ + kHugePage, reservationEnd_);
  next_ = reservation_;
  left_ = 0;
  inReservation_ = true;
}

// In the reservation, left_ runs only to the next report point; a refill there reports and
// moves on. Outside it, blocks are mapped in whole huge pages, growing with the program.
void Arena::refill(std::size_t size) {
  if (inReservation_ && size <= static_cast<std::size_t>(reservationEnd_ - next_)) {
    refillReserved(size);
    return;
  }
  inReservation_ = false;  // used up, or never had
  std::size_t bytes = mapped_ == 0 ? std::size_t{256} << 10 : std::min(mapped_ * 2, 16 * kHugePage);
  while (bytes < size) bytes *= 2;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) outOfMemory();
  if (bytes >= kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);
  blocks_.emplace_back(p, bytes);
  mapped_ = bytes;
  next_ = static_cast<unsigned char*>(p);
  left_ = bytes;
}

void Arena::refillReserved(std::size_t size) {
  const std::size_t used = static_cast<std::size_t>(next_ - reservation_);
  if (prefault_) {
    prefault_->report(next_);
  } else if (helpers_ && used >= kPrefaultStart) {
    try {
      prefault_ = std::make_unique<Prefault>(next_, reservationEnd_);
    } catch (const std::system_error&) {
      // No helper: the allocating thread faults its pages in itself.
    }
  }
  std::size_t mark = (used / kReportStep + 1) * kReportStep;
  while (mark < used + size) mark += kReportStep;
  left_ = std::min(mark, static_cast<std::size_t>(reservationEnd_ - reservation_)) - used;
  if (faultIn_) faultIn_->reach(next_ + left_);
}

}  // namespace i16c
