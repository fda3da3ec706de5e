// The lexical rules as tables: the class of each byte, the tokens of fixed text and the
// operators that may have a second character. Private to the scanner.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/limits.h"
#include "base/tokens.h"

namespace i16c::lex {

enum Class : unsigned char { Other, Blank, Letter, Digit, Single, Gt, Lt, Assign };

struct ClassTable {
  Class of[256];
  constexpr ClassTable() : of{} {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = Letter;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = Letter;
    for (int c = '0'; c <= '9'; ++c) of[c] = Digit;
    for (char c : {' ', '\t', '\f', '\r', '\n'}) of[static_cast<unsigned char>(c)] = Blank;
    for (char c : {'%', '(', ')', '*', '+', ',', '-', '/', ';', '{', '}'})
      of[static_cast<unsigned char>(c)] = Single;
    of['>'] = Gt;
    of['<'] = Lt;
    of['='] = Assign;
  }
};
inline constexpr ClassTable kClass;

// Eight bytes from p, the first in the lowest byte.
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, p, sizeof w);  // one load
  } else {
    for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  }
  return w;
}

constexpr std::uint64_t word(std::string_view s) {
  std::uint64_t w = 0;
  for (std::size_t i = s.size(); i-- > 0;) w = w << 8 | static_cast<unsigned char>(s[i]);
  return w;
}

// The bytes of a token of n characters out of its first eight: byteMask(n) & load64(p).
struct ByteMaskTable {
  std::uint64_t of[TOKEN_TEXT_MAX + 1];
  constexpr ByteMaskTable() : of{} {
    for (int n = 0; n <= TOKEN_TEXT_MAX; ++n)
      of[n] = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  }
};
inline constexpr ByteMaskTable kByteMask;
inline std::uint64_t byteMask(std::size_t n) {
  return kByteMask.of[n];
}

// Every token of fixed text (the reserved words, the operators and the other characters that
// stand for themselves) by a perfect hash of its first eight bytes, zero beyond the token. No
// such token is longer than five characters, so eight bytes decide; a name or a constant
// finds no slot of its own text.
constexpr unsigned fixedSlot(std::uint64_t w) {
  return static_cast<unsigned>((w * 0xe10661cd475bc37du) >> 59);
}
struct FixedTable {
  std::uint64_t word[32];
  std::int16_t code[32];
  constexpr FixedTable() : word{}, code{} {
    struct Entry {
      std::string_view text;
      int code;
    };
    constexpr Entry entries[] = {
        {"and", AND}, {"else", ELSE},   {"if", IF},     {"int", INT},     {"not", NOT},
        {"or", OR},   {"print", PRINT}, {"read", READ}, {"while", WHILE}, {"<=", LE},
        {"<>", NE},   {"==", EQ},       {">=", GE},
    };
    auto add = [&](std::string_view text, int c) {
      const unsigned slot = fixedSlot(lex::word(text));
      if (word[slot] != 0) throw "two tokens in one slot";
      word[slot] = lex::word(text);
      code[slot] = static_cast<std::int16_t>(c);
    };
    for (const Entry& e : entries) add(e.text, e.code);
    for (char c : {'%', '(', ')', '*', '+', ',', '-', '/', ';', '{', '}', '<', '=', '>'})
      add(std::string_view(&c, 1), static_cast<unsigned char>(c));
  }
};
inline constexpr FixedTable kFixed;

// The code a token has unless its text is fixed, by its first byte: a constant's for a digit,
// a name's otherwise (the other tokens all have fixed text). One load in the window's loop,
// where a comparison and its mask took four instructions.
struct UnfixedTable {
  std::int16_t of[256];
  constexpr UnfixedTable() : of{} {
    for (int c = 0; c < 256; ++c)
      of[c] = static_cast<std::int16_t>(c >= '0' && c <= '9' ? DECIMCONST : ID);
  }
};
inline constexpr UnfixedTable kUnfixed;

// The code of the token of n characters at p (8 bytes readable), given the code it has unless
// its text is fixed: a name's or a constant's.
inline int tokenCode(const unsigned char* p, std::size_t n, int unlessFixed) {
  const std::uint64_t w = load64(p) & byteMask(n);
  const unsigned slot = fixedSlot(w);
  const int fixed = kFixed.code[slot];
#if defined(__x86_64__) && defined(__GNUC__)
  // Which of the two it is changes from token to token, so it is chosen by a conditional move;
  // the compiler, left to itself, branches on it.
  int code = unlessFixed;
  asm("cmpq %[word], %[w]\n\tcmove %[fixed], %[code]"
      : [code] "+r"(code)
      : [w] "r"(w), [word] "m"(kFixed.word[slot]), [fixed] "r"(fixed)
      : "cc");
  return code;
#else
  const int hit = -static_cast<int>(kFixed.word[slot] == w);
  return unlessFixed + ((fixed - unlessFixed) & hit);
#endif
}

// The code of the word of n letters and digits at p (8 bytes readable): a reserved word or ID.
inline int keywordOrId(const unsigned char* p, std::size_t n) {
  return tokenCode(p, n, ID);
}

// The operators that may have a second character, by class and by what follows: anything
// else, '=' or '>'.
struct OperatorTable {
  std::int16_t code[8][3];
  constexpr OperatorTable() : code{} {
    code[Gt][0] = '>', code[Gt][1] = GE, code[Gt][2] = '>';
    code[Lt][0] = '<', code[Lt][1] = LE, code[Lt][2] = NE;
    code[Assign][0] = '=', code[Assign][1] = EQ, code[Assign][2] = '=';
  }
};
inline constexpr OperatorTable kOperators;

}  // namespace i16c::lex
