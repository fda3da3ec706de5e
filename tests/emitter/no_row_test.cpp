// Operators whose left operand lies where none of their rows takes it: the result of an
// assignment to a constant, which has no place. Only a tree built by hand has one. The operator
// writes the marker, yet a divisor in dx is still moved out of cwd's way and a comparison still
// sets its result, so that what follows sees the registers as after any other.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/arena.h"
#include "base/sink.h"
#include "codegen/codegen.h"
#include "emitter/emitter.h"
#include "generated.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace {

using namespace i16c;

struct Names : emit_test::Leaves {
  AstNode* node(int kind, AstNode* a, AstNode* b = nullptr) {
    return newNode(arena, kind, nullptr, a, b);
  }
  // 5 = x, whose result lies nowhere.
  AstNode* misplaced() { return node(astAssign, constant("5", 5), id("x")); }
};

std::string generated(const AstNode* statement) {
  const emit_test::Generated g = emit_test::generatedProgram(statement);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(g.notes, "");
  return g.code;
}

// (5 = x) op (y op z), op a division: the right operand is the inner result in a register. A
// remainder's, in dx, is moved out of cwd's way; a quotient's, in ax, only a row would move.
TEST(NoRow, DivisorInRegister) {
  struct Case {
    int kind;
    const char* moved;
  };
  for (const Case& c : {Case{astMod, "      mov di,dx\n"}, Case{astDiv, ""}}) {
    Names t;
    const AstNode* s =
        t.node(astExprStmt, t.node(c.kind, t.misplaced(), t.node(c.kind, t.id("y"), t.id("z"))));
    EXPECT_EQ(generated(s), std::string("      ADYNATON\n"
                                        "      mov ax,_y\n"
                                        "      cwd\n"
                                        "      idiv _z\n") +
                                c.moved + "      ADYNATON\n")
        << c.kind;
  }
}

TEST(NoRow, ComparisonStillSetsItsResult) {
  Names t;
  for (const auto& [kind, set] : {std::pair{astGreater, "setg"}, {astNotEq, "setne"}}) {
    const AstNode* s = t.node(astExprStmt, t.node(kind, t.misplaced(), t.id("y")));
    EXPECT_EQ(generated(s), std::string("      ADYNATON\n"
                                        "      ADYNATON\n"
                                        "      ") +
                                set +
                                " al\n"
                                "      mov ah,0\n")
        << set;
  }
}

TEST(NoRow, SumAndProductWriteTheMarkerOnly) {
  Names t;
  for (int kind : {astAdd, astSub, astMult}) {
    const AstNode* s = t.node(astExprStmt, t.node(kind, t.misplaced(), t.id("y")));
    EXPECT_EQ(generated(s), "      ADYNATON\n      ADYNATON\n") << kind;
  }
}

}  // namespace
