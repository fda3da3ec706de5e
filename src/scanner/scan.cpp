/*
 * Turns bytes in memory into tokens and does the reads that supply such bytes. scan() first lets
 * the window scan take what it can, then handles one lexeme or run of blanks by its first byte's
 * class, and tries the windows again. Both ways move p and out together, so after a stop the
 * tokens before out are final and scanning can resume at p. The read functions loop through
 * retryOrFail, which either returns for another try or throws Fatal.
 */
#include "scanner/scan.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fatal.h"
#include "scanner/lexical.h"
#include "scanner/scan_wide.h"

namespace i16c {

using namespace lex;

namespace {

// The window scan stops this far before the end of the bytes read.
constexpr std::size_t kFastMargin = 64;

#if defined(__SSE2__)
#if defined(I16C_WIDE_WINDOWS)
bool haveAvx2() {
  // A local static asks the CPU once, even when two threads scan first at the same time. All three
  // features are needed, since the AVX2 copy is compiled with all three enabled.
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2");
  return have;
}
#endif

void wideFirst(const unsigned char*& p, const unsigned char* const fastLim, Lexeme*& out,
               Lexeme* const outEnd, [[maybe_unused]] const Vectors vectors) {
#if defined(I16C_WIDE_WINDOWS)
  if (vectors == Vectors::Widest && haveAvx2()) return scanWideAvx2(p, fastLim, out, outEnd);
#endif
  scanWide<boundsSse2>(p, fastLim, out, outEnd);
}
#endif

}  // namespace

Stop scan(const unsigned char*& p, const unsigned char* const lim, const bool more, Lexeme*& out,
          Lexeme* const outEnd, [[maybe_unused]] const Vectors vectors) {
  // Below this, white space and a token are whole, with the byte after them read.
  [[maybe_unused]] const unsigned char* const fastLim =
      lim - p > static_cast<std::ptrdiff_t>(kFastMargin) ? lim - kFastMargin : p;
  while (out != outEnd) {
#if defined(__SSE2__)
    // Away from the end of the bytes, 64 bytes at a time.
    wideFirst(p, fastLim, out, outEnd, vectors);
    // The windows may have used the last slot, and the switch below writes a token without
    // checking for space.
    if (out == outEnd) return Stop::Full;
#endif
    const unsigned c = *p;
    switch (kClass.of[c]) {
      case Blank: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Blank) ++q;
        // p stays at the first blank, so the whole run is scanned again once more bytes are there.
        if (q == lim && more) return Stop::Need;
        p = q;
        continue;
      }
      case Letter: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Letter || kClass.of[*q] == Digit) ++q;
        const auto n = static_cast<std::size_t>(q - p);
        // Tested before the end of the bytes: more input could only lengthen the run.
        if (n > TOKEN_TEXT_MAX) return Stop::TooLong;
        if (q == lim && more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(keywordOrId(p, n)),
                  static_cast<std::uint8_t>(n)};
        p = q;
        continue;
      }
      case Digit: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Digit) ++q;
        const auto n = static_cast<std::size_t>(q - p);
        if (n > TOKEN_TEXT_MAX) return Stop::TooLong;
        if (q == lim && more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), DECIMCONST, static_cast<std::uint8_t>(n)};
        p = q;
        continue;
      }
      case Single:
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(c), 1};
        ++p;
        continue;
      case Gt:
      case Lt:
      case Assign: {
        if (p + 1 == lim && more) return Stop::Need;
        // At the end of input the NUL after the bytes read matches no second character.
        const unsigned d = p[1];
        // For "<>", d gives column 2 and the code NE, so n is 2. For "=>", column 2 holds plain
        // '=', so n is 1 and the '>' starts the next token.
        const int code = kOperators.code[kClass.of[c]][(d == '=') | (d == '>') << 1];
        const std::uint8_t n = code == static_cast<int>(c) ? 1 : 2;
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(code), n};
        p += n;
        continue;
      }
      case Other:
        // The address tells the NUL at lim from a NUL within the input, which is an unknown
        // character.
        if (p != lim) return Stop::Unknown;
        if (more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), 0, 0};
        return Stop::End;
    }
  }
  return Stop::Full;
}

void scannerFatal(const char* text) {
  // Compares addresses, not text; readFailed throws, so control never goes on below.
  if (text == kReadFailed) readFailed(0);
  // The others are the buffer's memory.
  throw Fatal{2, Fatal::Stream::Err, std::string(text) + "\n", std::string(kOutOfMemoryBrief)};
}

void readFailed(int error) {
  throw Fatal{2, Fatal::Stream::Err, std::string(kReadFailed) + "\n",
              error ? std::string(std::strerror(error)) : std::string(), Fatal::Place::Input};
}

void retryOrFail(int fd, int error) {
  if (error == EINTR) return;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    // Waits without a time limit. The result of poll is not needed: the caller's next read shows
    // how things stand.
    pollfd w{fd, POLLIN, 0};
    ::poll(&w, 1, -1);
    return;
  }
  readFailed(error);
}

std::size_t readSome(int fd, char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, p, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    retryOrFail(fd, errno);
  }
}

std::size_t readSomeAt(int fd, char* p, std::size_t n, std::uint64_t offset) {
  for (;;) {
    // A count below n is returned as it is, so a caller wanting more must advance the offset
    // itself, as braceDepth does.
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    retryOrFail(fd, errno);
  }
}

}  // namespace i16c
