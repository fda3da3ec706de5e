// Scanning 64 bytes at a time with SSE2, or AVX2 where the CPU has it: where each token starts
// and ends comes from bit masks of the byte classes, so nothing branches on how long a run is.
// Private to the scanner.
#pragma once
#include <bit>
#include <cstdint>

#include "scanner/lexical.h"
#include "scanner/scanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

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
    // \t \n \f \r: the range from \t to \r but for \v.
    const __m128i blank = _mm_or_si128(_mm_andnot_si128(is('\v'), in(v, '\t', 5)), is(' '));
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

// What a window gives the loop over its tokens: a bit where each token starts, and one for
// each token taken where it ends. A token is taken if the byte after it is in the window and
// not beyond the first byte of no class.
struct Bounds {
  std::uint64_t starts, ends;
};

inline Bounds bounds(const Window& m) {
  const std::uint64_t word = m.letter | m.digit;
  const std::uint64_t runStart = word & ~(word << 1);
  // After the digits that begin a run, a letter begins an identifier.
  const std::uint64_t afterNumber = (m.digit + (runStart & m.digit)) & ~m.digit;
  const std::uint64_t idAfterNumber = afterNumber & m.letter;
  const std::uint64_t op = m.lt | m.eq | m.gt;
  const std::uint64_t second = (op << 1) & (m.eq | (m.gt & (m.lt << 1)));  // of "<=" etc.
  const std::uint64_t other = ~(m.blank | word | m.single | op) | (second & (second << 1)) >> 1;
  const auto limit = static_cast<unsigned>(std::countr_zero(other | std::uint64_t{1} << 63));
  const std::uint64_t starts = runStart | idAfterNumber | m.single | (op & ~second);
  const std::uint64_t ends = (word & ~(word >> 1)) | idAfterNumber >> 1 | m.single | second |
                             (op & ~second & ~(second >> 1));
  return {starts, ends & ((std::uint64_t{1} << limit) - 1)};
}

inline Bounds boundsSse2(const unsigned char* p) {
  return bounds(classify(p));
}

// The index of the lowest bit set in x, which is not zero. std::countr_zero tests for zero;
// the builtin gives an int to widen, and the compiler zeroes the result first against a false
// dependency that only older CPUs have. Without BMI tzcnt runs as bsf: the same for x not zero.
inline std::uint64_t lowestBit(std::uint64_t x) {
#if defined(__x86_64__) && defined(__GNUC__)
  std::uint64_t r;
  asm("tzcnt %1, %0" : "=r"(r) : "r"(x) : "cc");
  return r;
#else
  return static_cast<std::uint64_t>(std::countr_zero(x));
#endif
}

// Scans whole tokens from p while p is below fastLim, below which the bytes after a token and
// the white space before the next are read. Stops before a byte of no class (an unknown
// character, the NUL after the bytes read), before a token that may go on past the window,
// and before "<==" and the like; the plain scan goes on from there one byte class at a time.
//
// Each token has one bit where it starts and one where it ends, in order, so the k-th of each
// belong together and nothing in the loop over the tokens depends on their class: the branches
// there would go wrong about once a token. Always inlined, so that the AVX2 copy has AVX2 and
// BMI throughout.
template <Bounds (*Find)(const unsigned char*)>
[[gnu::always_inline]] inline void scanWide(const unsigned char*& p,
                                            const unsigned char* const fastLim, Lexeme*& out,
                                            Lexeme* const outEnd) {
  while (p < fastLim && out != outEnd) {
    const Bounds b = Find(p);
    std::uint64_t e = b.ends;
    if (e == 0) break;
    // Near the end of the space for tokens, only as many as fit (a window may hold 63).
    if (static_cast<std::size_t>(outEnd - out) < 64) {
      std::uint64_t beyond = e;
      for (auto k = outEnd - out; k > 0 && beyond != 0; --k) beyond &= beyond - 1;
      e ^= beyond;
    }
    // The last byte taken is below bit 63, so bit 63 is free: each bit of e is now the byte
    // after a token, and a token's length one subtraction.
    const auto last = static_cast<unsigned>(64 - std::countl_zero(e));
    e <<= 1;
    std::uint64_t s = b.starts;
    Lexeme* o = out;
    do {
      // Both are nonzero: one bit of s for each of e.
      const std::uint64_t i = lowestBit(s);
      const std::uint64_t j = lowestBit(e);
      s &= s - 1;
      e &= e - 1;
      const std::size_t len = j - i;
      const unsigned char* const t = p + i;
      const int unlessFixed = kUnfixed.of[*t];
      *o++ = {reinterpret_cast<const char*>(t),
              static_cast<std::int16_t>(tokenCode(t, len, unlessFixed)),
              static_cast<std::uint8_t>(len)};
    } while (e != 0);
    out = o;
    p += last;
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define I16C_WIDE_WINDOWS 1
// The same classes 32 bytes at a time, and the loop with BMI's bit instructions, for a CPU that
// has them (scan() asks at run time). With g++ only, whose target pragmas these are.
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
// The constants, each byte 32 times over. The compiler would make each one in a register with
// three instructions in every window, the loop having too few registers to keep them all;
// read through a pointer it cannot see into, they are operands loaded from here.
struct alignas(32) Splat {
  unsigned char b[32];
};
constexpr Splat splat(int c) {
  Splat s{};
  for (unsigned char& x : s.b) x = static_cast<unsigned char>(c);
  return s;
}
// A range [lo, lo + n) as the constants that move it to the bottom of the signed bytes.
struct Range {
  Splat shift, bound;
};
constexpr Range range(int lo, int n) {
  return {splat(0x80 - lo), splat(-128 + n)};
}
struct Avx2Constants {
  // \t \n \f \r: the range from \t to \r but for \v.
  Range controls = range('\t', 5);
  Range lower = range('a', 26);  // of a byte with the case bit set
  Range digits = range('0', 10);
  Range singles = range('(', 6);  // "()*+,-"
  Splat vt = splat('\v'), space = splat(' '), percent = splat('%'), slash = splat('/'),
        semicolon = splat(';'), lbrace = splat('{'), rbrace = splat('}'), lt = splat('<'),
        eq = splat('='), gt = splat('>');
};
inline constexpr Avx2Constants kAvx2;

inline __m256i load(const Splat& s) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.b));
}

inline Bounds boundsAvx2(const unsigned char* p) {
  const Avx2Constants* c = &kAvx2;
  asm("" : "+r"(c));
  Window w;
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    auto is = [&](const Splat& s) { return _mm256_cmpeq_epi8(v, load(s)); };
    auto in = [&](__m256i x, const Range& r) {
      return _mm256_cmpgt_epi8(load(r.bound), _mm256_add_epi8(x, load(r.shift)));
    };
    const __m256i blank =
        _mm256_or_si256(_mm256_andnot_si256(is(c->vt), in(v, c->controls)), is(c->space));
    const __m256i letter = in(_mm256_or_si256(v, load(c->space)), c->lower);
    const __m256i digit = in(v, c->digits);
    const __m256i single =
        _mm256_or_si256(_mm256_or_si256(in(v, c->singles), is(c->percent)),
                        _mm256_or_si256(_mm256_or_si256(is(c->slash), is(c->semicolon)),
                                        _mm256_or_si256(is(c->lbrace), is(c->rbrace))));
    auto bits = [&](__m256i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << (32 * k);
    };
    w.blank |= bits(blank);
    w.letter |= bits(letter);
    w.digit |= bits(digit);
    w.single |= bits(single);
    w.lt |= bits(is(c->lt));
    w.eq |= bits(is(c->eq));
    w.gt |= bits(is(c->gt));
  }
  return bounds(w);
}
inline void scanWideAvx2(const unsigned char*& p, const unsigned char* const fastLim, Lexeme*& out,
                         Lexeme* const outEnd) {
  scanWide<boundsAvx2>(p, fastLim, out, outEnd);
}
#pragma GCC pop_options
#endif

}  // namespace i16c::lex

#endif
