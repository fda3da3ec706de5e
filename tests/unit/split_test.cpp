// A large program's second half parsed (and generated) apart and joined: every run must give
// the bytes of a run that never splits, whatever the second half holds, and the halves must
// really be joined where nothing stands in the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "driver/driver.h"
#include "parser/split.h"
#include "support/files.h"
#include "support/framing.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
  std::string files[5];
  bool joined = false;
};

Outcome runOn(const std::string& source, bool split) {
  support::TempDir dir("i16c-split");
  Outcome o;
  const std::string in = dir.path() + "/in.i16", out = dir.path() + "/out",
                    err = dir.path() + "/err";
  EXPECT_TRUE(support::writeFile(in, source));
  i16c::RunConfig cfg;
  cfg.in = ::open(in.c_str(), O_RDONLY);
  cfg.out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  cfg.err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  cfg.dir = dir.path();
  cfg.splitFrom = split ? 0 : UINT64_MAX;
  cfg.splitCpus = 1;
  cfg.splitJoined = &o.joined;
  o.status = i16c::run(cfg);
  ::close(cfg.in);
  ::close(cfg.out);
  ::close(cfg.err);
  support::readFile(out, o.out);
  support::readFile(err, o.err);
  for (int i = 0; i < 5; ++i) support::readFile(dir.path() + "/" + support::kFiles[i], o.files[i]);
  return o;
}

// A statement of any kind, the pseudo-random choice fixed by `seed`, then blanks: they make a
// program large enough to be split without making its dump large. A block holds a few
// statements only, as the dump is indented by the length of each sequence too.
std::string statement(std::uint32_t& seed) {
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  static const char* const kNames[] = {"a", "b", "count", "x7", "total", "longernamethaneight"};
  auto name = [&] { return std::string(kNames[next() % 6]); };
  auto atom = [&] { return next() % 3 ? name() : std::to_string(next() % 70000); };
  std::string s;
  switch (next() % 8) {
    case 0: s = "read(" + name() + ");"; break;
    case 1: s = "print(" + atom() + " + (" + atom() + " * " + atom() + "));"; break;
    case 2: s = ";"; break;
    case 3: s = "{ " + name() + " = " + atom() + "; print(" + name() + "); }"; break;
    case 4: s = name() + " = " + name() + "; " + name() + " = " + name() + " - 1;"; break;
    default: s = name() + " = " + atom() + " < " + atom() + " % (" + atom() + " + 1);"; break;
  }
  return s + std::string(800, ' ') + "\n";
}

std::string block(std::uint32_t& seed, int statements) {
  std::string s = "{\n";
  for (int i = 0; i < statements; ++i) s += statement(seed);
  return s + "}\n";
}

const char* const kDecls = "{ int a, b, count, x7, total, longernamethaneight;\n";

// A program of 16 blocks of 8 blocks of 8 statements, with `before` and `after` in the middle
// of it, three blocks deep, and the split's start just before the ';' that ends `before`
// (which ends in "= X;\n"). Without `more`, nothing follows `after` but the closing braces.
// Blanks even out the two halves.
std::string program(const std::string& before, const std::string& after = "", bool more = true) {
  std::uint32_t seed = 7;
  std::string head = kDecls, tail;
  for (int i = 0; i < 8; ++i) {
    head += "{\n";
    for (int j = 0; j < 8; ++j) head += block(seed, 8);
    head += "}\n";
  }
  head += "{\n{\n" + statement(seed) + statement(seed) + before;
  tail = after + (more ? statement(seed) : "") + "}\n}\n";
  for (int i = 0; more && i < 8; ++i) {
    tail += "{\n";
    for (int j = 0; j < 8; ++j) tail += block(seed, 8);
    tail += "}\n";
  }
  tail += "}\n";
  // Where the split looks from must fall in the last statement of head, before its ';'.
  auto from = [&] { return i16c::SplitParse::lookFrom(head.size() + tail.size()); };
  for (;;) {
    if (from() + 6 < head.size())
      tail += std::string(2 * (head.size() - 6 - from()), ' ');
    else if (from() + 3 > head.size())
      head.insert(std::string(kDecls).size(), std::string(from() + 3 - head.size(), ' '));
    else
      break;
  }
  const std::string s = head + tail;
  EXPECT_EQ(s.find(';', from()), head.size() - 2) << "the split is not where it should be";
  EXPECT_GT(s.size(), std::size_t{3} << 18) << "too small to be read ahead";
  return s;
}

void expectSame(const Outcome& split, const Outcome& plain) {
  EXPECT_EQ(split.status, plain.status);
  EXPECT_TRUE(split.out == plain.out) << "standard output differs (" << split.out.size()
                                      << " against " << plain.out.size() << " bytes)";
  EXPECT_EQ(split.err, plain.err);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(split.files[i] == plain.files[i]) << support::kFiles[i] << " differs";
}

struct Case {
  const char* name;
  std::function<std::string()> source;
  bool joined;  // the second half can be used
};

const Case kCases[] = {
    {"statements of every kind", [] { return program("a = 1;\n"); }, true},
    {"the middle deep in blocks",
     [] { return program(std::string(40, '{') + "a = 1;\n", std::string(40, '}')); }, true},
    {"blocks that close below where the second half begins",
     [] { return program("{{{{ a = b;\n", "}}}} b = a;\n"); }, true},
    {"long literals in both halves, one of them beyond a word",
     [] { return program("a = 1234567890;\n", "b = 98765432101234 + 12345678;\n"); }, true},
    {"a second half that only closes the program", [] { return program("a = 1;\n", "", false); },
     true},
    {"an undeclared name in the second half", [] { return program("a = 1;\n", "nowhere = 1;\n"); },
     false},
    {"a syntax error in the second half", [] { return program("a = 1;\n", "a = = 1;\n"); }, false},
    {"division by zero in the second half", [] { return program("a = 1;\n", "a = b / 0;\n"); },
     false},
    {"an unknown character in the second half", [] { return program("a = 1;\n", "a = $b;\n"); },
     false},
    {"the program ends early in the second half", [] { return program("a = 1;\n", "}\n"); }, false},
    {"the second half too deep for the parser's stack",
     [] {
       return program("a = 1;\n", std::string(700, '(') + "a" + std::string(700, ')') + ";\n");
     },
     false},
    {"an error in the first half",
     [] { return "{ int q; q = r;\n" + program("a = 1;\n").substr(1); }, false},
    {"the program ends in the first half", [] { return "{ int q; }\n" + program("a = 1;\n"); },
     false},
    {"the middle within the declarations",
     [] {
       // Blanks make them long, not deep.
       std::string s = "{ int a;\n";
       for (int i = 0; s.size() < std::size_t{1} << 20; ++i)
         s += "int v" + std::to_string(i) + ";" + std::string(2000, ' ') + "\n";
       return s + "a = 1; }\n";
     },
     false},
};

TEST(Split, SameBytesAsOneParse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.source();
    const Outcome split = runOn(source, true), plain = runOn(source, false);
    expectSame(split, plain);
    EXPECT_EQ(split.joined, c.joined);
    if (c.joined) {
      EXPECT_EQ(plain.status, 0) << plain.out.substr(plain.out.size() -
                                                     std::min<std::size_t>(plain.out.size(), 300));
    }
    EXPECT_FALSE(plain.joined);
  }
}

}  // namespace
