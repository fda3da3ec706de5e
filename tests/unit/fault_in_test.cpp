// Faulting in a reservation, by the allocating thread itself and by the helper threads: the
// pages asked for are in memory and none beyond them, and after two slow huge pages in a row
// the rest of the reservation is advised for small pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/prefault.h"

namespace {

using i16c::FaultIn;
using i16c::kHugePage;

constexpr std::size_t kPages = 8;  // huge pages in the region

struct Region {
  Region() {
    raw = ::mmap(nullptr, (kPages + 1) * kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    EXPECT_NE(raw, MAP_FAILED);
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    base = reinterpret_cast<unsigned char*>((at + kHugePage - 1) & ~(kHugePage - 1));
    hugePages = ::madvise(base, kPages * kHugePage, MADV_HUGEPAGE) == 0;
  }
  ~Region() { ::munmap(raw, (kPages + 1) * kHugePage); }
  unsigned char* page(std::size_t k) const { return base + k * kHugePage; }
  // How many of the small pages of huge pages [from, to) are in memory.
  std::size_t resident(std::size_t from, std::size_t to) const {
    const std::size_t small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((to - from) * kHugePage / small);
    EXPECT_EQ(::mincore(page(from), (to - from) * kHugePage, in.data()), 0);
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
  }
  std::size_t smallPer() const {
    return kHugePage / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
  void* raw;
  unsigned char* base;
  bool hugePages = false;  // the kernel has them
};

// Whether the kernel populates on request (Linux 5.14 on), tried on a page of its own.
bool populates() {
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool ok = p != MAP_FAILED && ::madvise(p, 4096, MADV_POPULATE_WRITE) == 0;
  if (p != MAP_FAILED) ::munmap(p, 4096);
  return ok;
}

// The advice flags of the mapping that holds p, from /proc/self/smaps ("hg", "nh").
std::string flagsAt(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') inside = from <= at && at < to;
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

bool has(const std::string& flags, const char* flag) {
  return (flags + " ").find(std::string(" ") + flag + " ") != std::string::npos;
}

TEST(FaultIn, PagesBelowThePointReachedAreInMemoryAndNoneBeyond) {
  if (!populates()) GTEST_SKIP() << "no MADV_POPULATE_WRITE";
  Region r;
  FaultIn f(r.page(0), r.page(kPages), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.resident(0, kPages), 0u);
  f.reach(r.page(3));
  EXPECT_EQ(r.resident(0, 3), 3 * r.smallPer());
  EXPECT_EQ(r.resident(3, kPages), 0u);
  f.reach(r.page(2));  // behind what is done: nothing more
  EXPECT_EQ(r.resident(3, kPages), 0u);
  f.reach(r.page(kPages));
  EXPECT_EQ(r.resident(0, kPages), kPages * r.smallPer());
  EXPECT_FALSE(f.smallPages());
  EXPECT_FALSE(has(flagsAt(r.page(kPages - 1)), "nh"));
}

// Every huge page slow: the first alone changes nothing, the second sends the rest to small
// pages, which are faulted in all the same.
TEST(FaultIn, TwoSlowHugePagesInARowSendTheRestToSmallPages) {
  if (!populates()) GTEST_SKIP() << "no MADV_POPULATE_WRITE";
  Region r;
  if (!r.hugePages) GTEST_SKIP() << "no transparent huge pages";
  FaultIn f(r.page(0), r.page(kPages), 0);
  f.reach(r.page(1));
  EXPECT_FALSE(f.smallPages());
  EXPECT_FALSE(has(flagsAt(r.page(4)), "nh"));
  f.reach(r.page(2));
  EXPECT_TRUE(f.smallPages());
  EXPECT_TRUE(has(flagsAt(r.page(2)), "nh")) << flagsAt(r.page(2));
  EXPECT_TRUE(has(flagsAt(r.page(kPages - 1)), "nh"));
  EXPECT_FALSE(has(flagsAt(r.page(1)), "nh"));
  f.reach(r.page(5));
  EXPECT_EQ(r.resident(0, 5), 5 * r.smallPer());
  EXPECT_EQ(r.resident(5, kPages), 0u);
}

// The helpers fault in up to two huge pages ahead of the allocations: waits for them.
bool residentSoon(const Region& r, std::size_t pages) {
  for (int i = 0; i < 500; ++i) {
    if (r.resident(0, pages) == pages * r.smallPer()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Prefault, HelpersStayWithinTheLeadAndKeepHugePagesWhileFast) {
  if (!populates()) GTEST_SKIP() << "no MADV_POPULATE_WRITE";
  Region r;
  {
    i16c::Prefault p(r.page(0), r.page(kPages), std::numeric_limits<std::int64_t>::max());
    p.report(r.page(2));
    EXPECT_TRUE(residentSoon(r, 4));
  }
  EXPECT_EQ(r.resident(4, kPages), 0u);
  EXPECT_FALSE(has(flagsAt(r.page(kPages - 1)), "nh"));
}

TEST(Prefault, TwoSlowHugePagesInARowSendThoseNotTakenToSmallPages) {
  if (!populates()) GTEST_SKIP() << "no MADV_POPULATE_WRITE";
  Region r;
  if (!r.hugePages) GTEST_SKIP() << "no transparent huge pages";
  {
    i16c::Prefault p(r.page(0), r.page(kPages), 0);
    p.report(r.page(2));
    EXPECT_TRUE(residentSoon(r, 4));
  }
  EXPECT_TRUE(has(flagsAt(r.page(kPages - 1)), "nh")) << flagsAt(r.page(kPages - 1));
  EXPECT_FALSE(has(flagsAt(r.page(0)), "nh"));
}

}  // namespace
