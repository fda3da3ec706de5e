// The generator on many names, short and long, used again and again in an order that mixes
// them: each use of a name writes the same text as a name that no other leaf shares, however
// many other names came in between.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/sink.h"
#include "codegen/codegen.h"
#include "emitter/emitter.h"
#include "generated.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace {

using namespace i16c;

constexpr int kNames = 700;
constexpr int kStatements = 4000;

// Name i: three letters of its own, then a run that makes the lengths go from 3 to 32.
std::string nameOf(int i) {
  std::string s;
  s += static_cast<char>('a' + i % 26);
  s += static_cast<char>('a' + i / 26 % 26);
  s += static_cast<char>('a' + i / 676 % 26);
  s.append(static_cast<std::size_t>(i % 30), 'z');
  return s;
}

// Statement k assigns name target(k) the value of name source(k).
int target(int k) { return k * 37 % kNames; }
int source(int k) { return (k * 101 + 5) % kNames; }

// The statements, with one record and leaf per name when `shared`, else a record and leaf of
// their own for every use.
std::string generate(bool shared) {
  Arena arena;
  Symbols symbols(arena);
  std::vector<AstNode*> leaves;
  for (int i = 0; i < kNames; ++i)
    leaves.push_back(newNode(arena, astId, symbols.newSymRec(nameOf(i))));
  auto use = [&](int i) {
    return shared ? leaves[i] : newNode(arena, astId, symbols.newSymRec(nameOf(i)));
  };
  AstNode* seq = newNode(arena, astEmptyStmtSeq, nullptr);
  for (int k = 0; k < kStatements; ++k) {
    AstNode* s = newNode(arena, astExprStmt, nullptr,
                         newNode(arena, astAssign, nullptr, use(target(k)), use(source(k))));
    seq = newNode(arena, astStmtSeq, nullptr, seq, s);
  }
  const emit_test::Generated g = emit_test::generatedProgram(seq);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(g.notes, "");
  return g.code;
}

TEST(ManyNames, SharedLeavesWriteWhatLeavesOfTheirOwnDo) {
  const std::string own = generate(false);
  EXPECT_EQ(generate(true), own);
  // Every statement's names are in the code, in order, whole and with their "_".
  std::size_t at = 0;
  for (int k = 0; k < kStatements; ++k) {
    if (target(k) == source(k)) continue;
    const std::string load = "mov ax,_" + nameOf(source(k)) + "\n";
    const std::string store = "mov _" + nameOf(target(k)) + ",ax\n";
    at = own.find(load, at);
    ASSERT_NE(at, std::string::npos) << "statement " << k;
    at = own.find(store, at);
    ASSERT_NE(at, std::string::npos) << "statement " << k;
  }
}

}  // namespace
