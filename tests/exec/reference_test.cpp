// The reference evaluator and the random generator, checked against the language's rules.
#include "reference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "generator.h"

namespace {

using i16c::ref::Outcome;

// Writes each printed number followed by a space, then "fault" for any outcome but Ok. A program
// that does not parse gives "fault" as well, so tests that care about the kind call evaluate
// themselves.
std::string run(const std::string& src, std::vector<std::int64_t> in = {}) {
  Outcome o = i16c::ref::evaluate(src, in);
  std::string s;
  for (auto v : o.output) s += std::to_string(v) + " ";
  if (o.kind != Outcome::Kind::Ok) s += "fault";
  return s;
}

// Covers truncation toward zero, wrapping and grouping. 200 * 200 = 40000 wraps to 40000 - 65536 =
// -25536, and 3 < 2 < 1 is (3 < 2) < 1, that is 0 < 1.
TEST(Reference, ArithmeticRules) {
  struct Row {
    const char* expr;
    const char* out;
  } rows[] = {
      {"7 / 2", "3 "},
      {"(0 - 7) / 2", "-3 "},
      {"(0 - 7) % 2", "-1 "},
      {"7 % (0 - 2)", "1 "},
      {"32767 + 1", "-32768 "},
      {"200 * 200", "-25536 "},
      {"65535", "-1 "},
      {"70000", "4464 "},
      {"007 * 2", "14 "},
      {"3 < 2 < 1", "1 "},
      {"1 == 1 > 0", "1 "},
      {"2 - 3 - 4", "-5 "},
      {"2 + 3 * 4 - 6 / 4", "13 "},
      {"(0 - 1) > 1", "0 "},
      {"(0 - 32768) / (0 - 1)", "fault"},
      {"10 / (5 * 0)", "fault"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(run(std::string("{ print(") + r.expr + "); }"), r.out) << r.expr;
}

TEST(Reference, LeftVariableIsReadAfterTheRightOperand) {
  // The left a is still unread when a becomes 5, so this is 5 - 5.
  EXPECT_EQ(run("{ int a; a = 9; print(a - (a = 5)); }"), "0 ");
  // x = y stores 1 in x but stands for y itself, which is 3 by the time of the addition: 3 + 3 =
  // 6, while x stays 1.
  EXPECT_EQ(run("{ int x, y; y = 1; print((x = y) + (y = 3)); print(x); }"), "6 1 ");
  // Adding 0 turns the left side into a value, 9, before the assignment runs.
  EXPECT_EQ(run("{ int a; a = 9; print((a + 0) - (a = 5)); }"), "4 ");
  EXPECT_EQ(run("{ int a; a = 2; print(a < (a = 1)); }"), "0 ");
  EXPECT_EQ(run("{ int a, b; a = 2; print((b = 5) + (a = 1)); }"), "6 ");
}

TEST(Reference, StatementsAndFaults) {
  EXPECT_EQ(run("{ int a, b; read(a); read(b); print(a / b); }", {7, 0}), "fault");
  EXPECT_EQ(run("{ int a; read(a); read(a); }", {1}), "fault");
  EXPECT_EQ(run("{ int a; print(a); }"), "fault");
  // 65535 is read as -1, so a + 1 is 0 and the chained assignment hands it to b.
  EXPECT_EQ(run("{ int a, b; read(a); { b = a = a + 1; ; } print(b); }", {65535}), "0 ");
  EXPECT_EQ(run(""), "");
  // Each source breaks one rule, among them a constant zero divisor inside parentheses, a minus
  // sign without a left operand and text after the closing brace.
  for (const char* bad : {"{ int a; a = 1 / 0; }", "{ int a; a = 1 % (00); }", "{ 5 = 1; }",
                          "{ read(5); }", "{ b = 1; }", "{ int a, a; }", "{ int a; a = -1; }",
                          "{ int a, b; a + b = 1; }", "{ int a; if (a) a = 1; }", "{ } ;"}) {
    Outcome o = i16c::ref::evaluate(bad, {});
    EXPECT_EQ(o.kind, Outcome::Kind::CompileError) << bad;
  }
}

TEST(Generator, SameSeedSameProgramAndEveryProgramIsValid) {
  EXPECT_EQ(i16c::gen::generate(42).source, i16c::gen::generate(42).source);
  EXPECT_NE(i16c::gen::generate(42).source, i16c::gen::generate(43).source);
  static const std::set<std::string> reserved = {"and", "else",  "if",   "int",  "not",
                                                 "or",  "print", "read", "while"};
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    i16c::gen::Case c = i16c::gen::generate(seed);
    Outcome o = i16c::ref::evaluate(c.source, c.input);
    // Stops at the first bad seed, since the comparisons below need a program that ran.
    ASSERT_EQ(o.kind, Outcome::Kind::Ok) << o.detail << "\n" << c.source;
    EXPECT_EQ(o.output, c.expected.output) << c.source;
    EXPECT_EQ(c.source.find(" -"), c.source.find(" - ")) << "no unary minus\n" << c.source;
    // The declared names differ from each other and from the assembler's names ignoring case.
    std::string src = c.source;
    size_t pos = 0;
    std::set<std::string> seen;
    // The search text is 7 characters long, so the names start at pos + 7 and run to the
    // semicolon.
    while ((pos = src.find("\n  int ", pos)) != std::string::npos) {
      size_t end = src.find(';', pos);
      std::string list = src.substr(pos + 7, end - pos - 7);
      pos = end;
      size_t s = 0;
      while (s < list.size()) {
        size_t comma = list.find(',', s);
        std::string n = list.substr(s, comma == std::string::npos ? std::string::npos : comma - s);
        n.erase(0, n.find_first_not_of(' '));
        std::string low;
        for (char ch : n) low += char(std::tolower(static_cast<unsigned char>(ch)));
        // Keywords are compared in exact case, as the scanner does, but names among themselves in
        // lower case.
        EXPECT_FALSE(reserved.count(n)) << n;
        EXPECT_TRUE(seen.insert(low).second) << n << "\n" << c.source;
        for (const char* clash : {"readint", "printint", "data", "text"}) EXPECT_NE(low, clash);
        EXPECT_LE(n.size(), 32u);
        // Needed to end the loop: npos + 1 wraps to 0 and would start the list again.
        if (comma == std::string::npos) break;
        s = comma + 1;
      }
    }
  }
}

}  // namespace
