// Seeded random programs that the compiler accepts and whose behaviour is defined, aimed at the
// register allocation and the peephole rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"

namespace i16c::gen {

// A small generator of our own: the standard distributions differ between libraries, and a seed
// must give the same program everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + std::int64_t(next() % std::uint64_t(hi - lo + 1));
  }
  bool chance(int percent) { return range(1, 100) <= percent; }

 private:
  std::uint64_t s_;
};

struct Case {
  std::string source;
  std::vector<std::int64_t> input;
  ref::Outcome expected;  // what the generator's own run of the tree gave
};

// The program for one seed. Every variable holds a value before it is read, no division
// traps, and every name is one the compiler and the assembler accept.
Case generate(std::uint64_t seed);

}  // namespace i16c::gen
