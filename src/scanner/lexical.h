// The lexical rules as tables: the class of each byte, the reserved words and the operators
// that may have a second character. Private to the scanner.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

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
  for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  return w;
}

constexpr std::uint64_t word(std::string_view s) {
  std::uint64_t w = 0;
  for (std::size_t i = s.size(); i-- > 0;) w = w << 8 | static_cast<unsigned char>(s[i]);
  return w;
}

// The reserved words by a perfect hash of their first eight bytes (zero beyond the word).
constexpr unsigned keywordSlot(std::uint64_t w) {
  return static_cast<unsigned>((w * 0x587fd2803bab6c39u) >> 60);
}
struct KeywordTable {
  std::uint64_t word[16];
  std::int16_t code[16];
  constexpr KeywordTable() : word{}, code{} {
    struct Entry {
      std::string_view text;
      int code;
    };
    constexpr Entry entries[] = {
        {"and", AND}, {"else", ELSE},   {"if", IF},     {"int", INT},     {"not", NOT},
        {"or", OR},   {"print", PRINT}, {"read", READ}, {"while", WHILE},
    };
    for (const Entry& e : entries) {
      const unsigned slot = keywordSlot(lex::word(e.text));
      if (word[slot] != 0) throw "two reserved words in one slot";
      word[slot] = lex::word(e.text);
      code[slot] = static_cast<std::int16_t>(e.code);
    }
  }
};
inline constexpr KeywordTable kKeywords;

// The code of the word of n letters and digits at p (16 bytes readable): a reserved word or ID.
// No reserved word is longer than five letters, so eight bytes decide.
inline int keywordOrId(const unsigned char* p, std::size_t n) {
  const std::uint64_t w =
      load64(p) & (n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1);
  const unsigned slot = keywordSlot(w);
  const unsigned hit = 0u - (kKeywords.word[slot] == w);
  return static_cast<int>((static_cast<unsigned>(kKeywords.code[slot]) & hit) | (ID & ~hit));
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
