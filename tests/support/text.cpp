/*
 * Formats a mismatch between two byte strings as a short text report: the first differing offset
 * is found, widened to its line or a window of it, and that stretch of both sides is escaped.
 */
#include "support/text.h"

#include <cstdio>
#include <sstream>

namespace support {

std::string visible(const std::string& s, std::size_t limit) {
  std::string v;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    // Where char is signed, a byte such as 0xE9 would otherwise reach %02X sign-extended, as
    // FFFFFFE9.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      v += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      v += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      v += hex;
    }
  }
  if (s.size() > limit) v += "... (" + std::to_string(s.size()) + " bytes)";
  return v;
}

std::string firstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  std::size_t off = 0;
  while (off < expected.size() && off < actual.size() && expected[off] == actual[off]) ++off;
  // Counting in `expected` alone serves both sides, since all bytes before `off` are equal.
  std::size_t lineStart = 0, lineNo = 1;
  for (std::size_t i = 0; i < off; ++i)
    if (expected[i] == '\n') {
      lineStart = i + 1;
      ++lineNo;
    }
  // Long lines are shown around the difference only.
  const std::size_t from = off > lineStart + 40 ? off - 40 : lineStart;
  auto lineAt = [&](const std::string& s) {
    // With "ab\ncd" against "ab\n", `off` and `from` are both 3, the shorter one's size.
    if (from >= s.size()) return std::string("<end of data>");
    const std::size_t end = s.find('\n', from);
    // The newline is kept, so a line lacking it differs visibly from one ending in \x0A.
    const std::size_t len = (end == std::string::npos ? s.size() : end + 1) - from;
    return (from > lineStart ? "..." : "") + visible(s.substr(from, len), 120);
  };
  std::ostringstream m;
  m << "first difference at line " << lineNo << ", byte offset " << off << " (expected "
    << expected.size() << " bytes, got " << actual.size() << ")\n"
    << "  expected: " << lineAt(expected) << "\n"
    << "  actual:   " << lineAt(actual) << "\n";
  return m.str();
}

}  // namespace support
