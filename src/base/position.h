// A place in the source, for diagnostics.
#pragma once
#include <cstdint>

namespace i16c {

// 1-based line and column, the column counted in bytes; 0 where there is no place.
struct SourcePos {
  std::uint32_t line = 0, column = 0;
  friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

}  // namespace i16c
