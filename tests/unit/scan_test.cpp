// The scan of bytes in memory. Long inputs go through the 64-byte windows, the last bytes and
// whatever the windows leave through the plain scan; each case is tried at every position in a
// window, and with room for few tokens at a time, so that both meet it, and with each way of
// classifying the windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tokens.h"
#include "scanner/scan.h"

using namespace i16c;

namespace {

struct Tok {
  std::string text;
  int code;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << '"' << t.text << "\" " << t.code;
}

// What the scan of `src` gives: the tokens in order, "?" with the byte's code for each unknown
// character, "!" for a token that is too long (where it stops), and the end's token (empty
// text, code 0) once input is over. `room`: tokens asked for at a time.
std::vector<Tok> scanWith(Vectors vectors, const std::string& src, std::size_t room, bool more) {
  std::vector<unsigned char> buf(src.size() + kSlack);
  std::memcpy(buf.data(), src.data(), src.size());
  const unsigned char* const lim = buf.data() + src.size();
  const unsigned char* p = buf.data();
  std::vector<Lexeme> lexemes(room);
  std::vector<Tok> toks;
  for (;;) {
    Lexeme* out = lexemes.data();
    const Stop st = scan(p, lim, more, out, lexemes.data() + room, vectors);
    EXPECT_LE(out - lexemes.data(), static_cast<std::ptrdiff_t>(room));
    for (const Lexeme* l = lexemes.data(); l != out; ++l) {
      EXPECT_GE(reinterpret_cast<const unsigned char*>(l->text), buf.data());
      EXPECT_LE(reinterpret_cast<const unsigned char*>(l->text) + l->len, lim);
      toks.push_back({std::string(l->text, l->len), l->code});
    }
    switch (st) {
      case Stop::Full: continue;
      case Stop::Unknown: toks.push_back({"?", *p++}); continue;
      case Stop::TooLong: toks.push_back({"!", *p}); return toks;
      case Stop::Need: toks.push_back({"need", *p}); return toks;
      case Stop::End: return toks;
    }
  }
}

// The same with the widest vectors the CPU has and with SSE2 alone, which must agree.
std::vector<Tok> scanText(const std::string& src, std::size_t room, bool more = false) {
  std::vector<Tok> toks = scanWith(Vectors::Widest, src, room, more);
  EXPECT_EQ(scanWith(Vectors::Sse2, src, room, more), toks) << "SSE2 alone";
  return toks;
}

// A line of tokens of every kind, repeated before and after each case.
const std::string kFiller = "{ q = q1 + 22 * (q - 3) / 4 % 5; }\n";
const std::vector<Tok> kFillerToks = {
    {"{", '{'},         {"q", ID},  {"=", '='}, {"q1", ID},        {"+", '+'},
    {"22", DECIMCONST}, {"*", '*'}, {"(", '('}, {"q", ID},         {"-", '-'},
    {"3", DECIMCONST},  {")", ')'}, {"/", '/'}, {"4", DECIMCONST}, {"%", '%'},
    {"5", DECIMCONST},  {";", ';'}, {"}", '}'},
};

struct Case {
  std::string text;
  std::vector<Tok> toks;
};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Each case after `shift` blanks, between three lines of filler and four, scanned with
// `room` tokens at a time.
void expectScans(const Case& c, std::size_t shift, std::size_t room) {
  const std::string src =
      repeat(kFiller, 3) + std::string(shift, ' ') + c.text + "\n" + repeat(kFiller, 4);
  std::vector<Tok> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), kFillerToks.begin(), kFillerToks.end());
  want.insert(want.end(), c.toks.begin(), c.toks.end());
  for (int i = 0; i < 4; ++i) want.insert(want.end(), kFillerToks.begin(), kFillerToks.end());
  want.push_back({"", 0});
  ASSERT_EQ(scanText(src, room), want)
      << "case \"" << c.text << "\" after " << shift << " blanks, " << room << " at a time";
}

void expectScansEverywhere(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    for (std::size_t shift = 0; shift < 70; ++shift)
      for (std::size_t room : {std::size_t{512}, std::size_t{3}, std::size_t{1}})
        expectScans(c, shift, room);
}

const std::string k61 = repeat("abcdefghij", 6) + "k";

TEST(Scan, EveryFixedTokenAndItsLookalikes) {
  expectScansEverywhere({
      {"and else if int not or print read while",
       {{"and", AND},
        {"else", ELSE},
        {"if", IF},
        {"int", INT},
        {"not", NOT},
        {"or", OR},
        {"print", PRINT},
        {"read", READ},
        {"while", WHILE}}},
      {"an els i in no o prin rea whil",
       {{"an", ID},
        {"els", ID},
        {"i", ID},
        {"in", ID},
        {"no", ID},
        {"o", ID},
        {"prin", ID},
        {"rea", ID},
        {"whil", ID}}},
      {"andy elses iff into nota orr printer reads whiles",
       {{"andy", ID},
        {"elses", ID},
        {"iff", ID},
        {"into", ID},
        {"nota", ID},
        {"orr", ID},
        {"printer", ID},
        {"reads", ID},
        {"whiles", ID}}},
      {"And ELSE If iNt whilewhile printprint",
       {{"And", ID},
        {"ELSE", ID},
        {"If", ID},
        {"iNt", ID},
        {"whilewhile", ID},
        {"printprint", ID}}},
      {"% ( ) * + , - / ; { } < = >",
       {{"%", '%'},
        {"(", '('},
        {")", ')'},
        {"*", '*'},
        {"+", '+'},
        {",", ','},
        {"-", '-'},
        {"/", '/'},
        {";", ';'},
        {"{", '{'},
        {"}", '}'},
        {"<", '<'},
        {"=", '='},
        {">", '>'}}},
      {"<= <> == >=", {{"<=", LE}, {"<>", NE}, {"==", EQ}, {">=", GE}}},
  });
}

TEST(Scan, TokensWithoutBlanksBetween) {
  expectScansEverywhere({
      {"a<=b<>c==d>=e",
       {{"a", ID},
        {"<=", LE},
        {"b", ID},
        {"<>", NE},
        {"c", ID},
        {"==", EQ},
        {"d", ID},
        {">=", GE},
        {"e", ID}}},
      {"=>=<<>>><",
       {{"=", '='}, {">=", GE}, {"<", '<'}, {"<>", NE}, {">", '>'}, {">", '>'}, {"<", '<'}}},
      {"<==>===", {{"<=", LE}, {"=", '='}, {">=", GE}, {"==", EQ}}},
      {"<>=", {{"<>", NE}, {"=", '='}}},
      {"+=-=*=", {{"+", '+'}, {"=", '='}, {"-", '-'}, {"=", '='}, {"*", '*'}, {"=", '='}}},
      {"(if)while{int}1else2",
       {{"(", '('},
        {"if", IF},
        {")", ')'},
        {"while", WHILE},
        {"{", '{'},
        {"int", INT},
        {"}", '}'},
        {"1", DECIMCONST},
        {"else2", ID}}},
      {"12abc34 007if x9y8 if12",
       {{"12", DECIMCONST},
        {"abc34", ID},
        {"007", DECIMCONST},
        {"if", IF},
        {"x9y8", ID},
        {"if12", ID}}},
      {"\t\r\f\n;\n\n\n;", {{";", ';'}, {";", ';'}}},
  });
}

TEST(Scan, RunsOfManyTokens) {
  std::vector<Tok> parens;
  for (int i = 0; i < 70; ++i) parens.push_back({"(", '('});
  std::vector<Tok> pairs;
  for (int i = 0; i < 35; ++i) pairs.push_back({"<=", LE});
  std::vector<Tok> mixed;
  for (int i = 0; i < 30; ++i) {
    mixed.push_back({"a", ID});
    mixed.push_back({"+", '+'});
  }
  expectScansEverywhere(
      {{std::string(70, '('), parens}, {repeat("<=", 35), pairs}, {repeat("a+", 30), mixed}});
}

TEST(Scan, LongTokens) {
  const std::string n80(80, '9');
  const std::string id80 = repeat("abcdefgh", 10);
  expectScansEverywhere({
      {k61 + " " + k61 + "0", {{k61, ID}, {k61 + "0", ID}}},
      {id80 + "+" + n80, {{id80, ID}, {"+", '+'}, {n80, DECIMCONST}}},
      {"intintint" + repeat("1", 60), {{"intintint" + repeat("1", 60), ID}}},
      {"else" + repeat("0", 70), {{"else" + repeat("0", 70), ID}}},
  });
}

TEST(Scan, StopsAtUnknownCharactersAndTooLongTokens) {
  expectScansEverywhere({
      {"a$b", {{"a", ID}, {"?", '$'}, {"b", ID}}},
      {"x = y _ 1;", {{"x", ID}, {"=", '='}, {"y", ID}, {"?", '_'}, {"1", DECIMCONST}, {";", ';'}}},
      {std::string("<\0=", 3), {{"<", '<'}, {"?", 0}, {"=", '='}}},
      {"\x0b\x80\xff!", {{"?", 0x0b}, {"?", 0x80}, {"?", 0xff}, {"?", '!'}}},
      {"a\x7f"
       "1",
       {{"a", ID}, {"?", 0x7f}, {"1", DECIMCONST}}},
  });
  for (std::size_t shift = 0; shift < 70; ++shift) {
    for (const std::string& t : {repeat("z", 81), repeat("5", 81), repeat("1", 200)}) {
      const std::string src = kFiller + std::string(shift, ' ') + t + " " + kFiller;
      std::vector<Tok> want = kFillerToks;
      want.push_back({"!", t[0]});
      EXPECT_EQ(scanText(src, 512), want) << shift;
    }
  }
}

TEST(Scan, WhatMayGoOnWaitsForMoreInput) {
  // With more input to come, a token or blanks that reach the end of the bytes wait for it,
  // and so does an operator that may have a second character; a single character does not.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    const std::string head = kFiller + std::string(shift, ' ');
    std::vector<Tok> want = kFillerToks;
    for (const std::string tail : {"abc", "12", "<", "="}) {
      std::vector<Tok> w = want;
      w.push_back({"need", tail[0]});
      EXPECT_EQ(scanText(head + tail, 512, true), w) << tail << ' ' << shift;
    }
    // The blanks from the end of the filler's line on.
    std::vector<Tok> blanks = want;
    blanks.push_back({"need", '\n'});
    EXPECT_EQ(scanText(head + "  ", 512, true), blanks) << shift;
    std::vector<Tok> w = want;
    w.push_back({";", ';'});
    w.push_back({"need", 0});
    EXPECT_EQ(scanText(head + ";", 512, true), w) << shift;
  }
}

}  // namespace
