// Scanning 64 bytes at a time with SSE2: where each token starts and ends comes from bit masks
// of the byte classes, so nothing branches on how long a run is. Private to the scanner.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>

#include "scanner/lexical.h"
#include "scanner/scanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace i16c::lex {

// The classes of 64 bytes as bit masks, bit i for byte i.
struct Window {
  std::uint64_t blank = 0, letter = 0, digit = 0, single = 0, lt = 0, eq = 0, gt = 0;
};

inline Window classify(const unsigned char* p) {
  Window w;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // A range [lo, lo + n) moved to the bottom of the signed bytes, then one compare.
    auto in = [&](__m128i x, int lo, int n) {
      return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + n)),
                            _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo))));
    };
    const __m128i blank = _mm_or_si128(_mm_or_si128(is(' '), is('\n')),
                                       _mm_or_si128(_mm_or_si128(is('\t'), is('\r')), is('\f')));
    const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i digit = in(v, '0', 10);
    // % ( ) * + , - / ; { }: "()*+,-" is one range.
    const __m128i single =
        _mm_or_si128(_mm_or_si128(in(v, '(', 6), is('%')),
                     _mm_or_si128(_mm_or_si128(is('/'), is(';')), _mm_or_si128(is('{'), is('}'))));
    auto bits = [&](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
    };
    w.blank |= bits(blank);
    w.letter |= bits(letter);
    w.digit |= bits(digit);
    w.single |= bits(single);
    w.lt |= bits(is('<'));
    w.eq |= bits(is('='));
    w.gt |= bits(is('>'));
  }
  return w;
}

// Scans whole tokens from p while p is below fastLim, below which the bytes after a token and
// the white space before the next are read. Stops before a byte of no class (an unknown
// character, the NUL after the bytes read), before a token that may go on past the window,
// and before "<==" and the like; the plain scan goes on from there one byte class at a time.
inline void scanWide(const unsigned char*& p, const unsigned char* const fastLim, Lexeme*& out,
                     Lexeme* const outEnd) {
  while (p < fastLim) {
    const Window m = classify(p);
    const std::uint64_t word = m.letter | m.digit;
    const std::uint64_t runStart = word & ~(word << 1);
    // After the digits that begin a run, a letter begins an identifier.
    const std::uint64_t afterNumber = (m.digit + (runStart & m.digit)) & ~m.digit;
    const std::uint64_t op = m.lt | m.eq | m.gt;
    const std::uint64_t second = (op << 1) & (m.eq | (m.gt & (m.lt << 1)));  // of "<=" etc.
    const std::uint64_t other = ~(m.blank | word | m.single | op) | (second & (second << 1)) >> 1;
    const auto limit = static_cast<unsigned>(std::countr_zero(other | std::uint64_t{1} << 63));
    std::uint64_t starts = (runStart | (afterNumber & m.letter) | m.single | (op & ~second)) &
                           ((std::uint64_t{1} << limit) - 1);
    // A token is taken if the byte after it is in the window and of a class.
    const unsigned stop = std::min(limit + 1, 63u);
    unsigned end = 0;  // of the last token taken
    while (starts != 0 && out != outEnd) {
      const auto i = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      const unsigned c = p[i];
      const Class k = kClass.of[c];
      const std::uint64_t run = k == Digit ? m.digit : word;
      const auto runLen =
          static_cast<unsigned>(std::countr_zero(~(run >> i) | std::uint64_t{1} << 63));
      const unsigned opLen = 1 + static_cast<unsigned>((second >> i >> 1) & 1);
      const unsigned len = k == Letter || k == Digit ? runLen : k == Single ? 1 : opLen;
      if (i + len >= stop) break;
      const int code = k == Letter  ? keywordOrId(p + i, len)
                       : k == Digit ? int{DECIMCONST}
                       : k == Single
                           ? static_cast<int>(c)
                           : int{kOperators.code[k][(p[i + 1] == '=') | (p[i + 1] == '>') << 1]};
      *out++ = {reinterpret_cast<const char*>(p + i), static_cast<std::int16_t>(code),
                static_cast<std::uint8_t>(len)};
      end = i + len;
    }
    if (end == 0) break;
    p += end;
  }
}

}  // namespace i16c::lex

#endif
