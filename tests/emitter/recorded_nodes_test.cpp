// Operators, sequences and statements that carry a record, which the parser never gives them:
// their children lie one slot further on, and the generator finds them there too. Only a tree
// built by hand has such nodes; each one here makes the code of the same tree without records.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "base/arena.h"
#include "codegen/codegen.h"
#include "generated.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace {

using namespace i16c;

struct Builder : emit_test::Leaves {
  explicit Builder(bool records) : records(records) {}
  bool records;
  SymRec* extra = symbols.newSymRec("extra");
  // A node with children, given a record of its own where asked.
  AstNode* node(int kind, AstNode* a, AstNode* b = nullptr) {
    return newNode(arena, kind, records ? extra : nullptr, a, b);
  }
  AstNode* sequence(std::initializer_list<AstNode*> statements) {
    AstNode* seq = newNode(arena, astEmptyStmtSeq, nullptr);
    for (AstNode* s : statements) seq = node(astStmtSeq, seq, s);
    return seq;
  }
};

using Make = std::function<const AstNode*(Builder&)>;

emit_test::Generated generatedWith(bool records, const Make& make) {
  Builder b(records);
  return emit_test::generatedProgram(make(b));
}

TEST(RecordedNodes, SameCodeAsWithout) {
  const Make cases[] = {
      // Two leaves; a subtree on the left, a leaf on the right; a leaf, then a subtree.
      [](Builder& b) {
        return b.node(astExprStmt,
                      b.node(astAssign, b.id("x"), b.node(astAdd, b.id("a"), b.constant("5", 5))));
      },
      [](Builder& b) {
        return b.node(astPrintStmt,
                      b.node(astSub, b.node(astMult, b.id("a"), b.id("b")), b.id("c")));
      },
      [](Builder& b) {
        return b.node(astExprStmt,
                      b.node(astAssign, b.id("x"),
                             b.node(astDiv, b.id("a"), b.node(astMod, b.id("b"), b.id("c")))));
      },
      // Statements in sequences, one nested in another.
      [](Builder& b) {
        return b.sequence(
            {b.node(astReadStmt, b.id("x")),
             b.sequence({b.node(astPrintStmt, b.node(astLess, b.id("x"), b.constant("3", 3))),
                         b.node(astExprStmt, b.node(astAssign, b.id("y"), b.id("x")))}),
             b.node(astPrintStmt, b.id("y"))});
      },
  };
  int i = 0;
  for (const Make& make : cases) {
    const emit_test::Generated plain = generatedWith(false, make);
    const emit_test::Generated recorded = generatedWith(true, make);
    EXPECT_FALSE(plain.code.empty()) << i;
    EXPECT_EQ(recorded.code, plain.code) << i;
    EXPECT_EQ(recorded.data, plain.data) << i;
    EXPECT_EQ(recorded.notes, plain.notes) << i;
    ++i;
  }
}

// The first case's code in full: what the records must not change.
TEST(RecordedNodes, SumStored) {
  Builder b(true);
  const AstNode* s =
      b.node(astExprStmt, b.node(astAssign, b.id("x"), b.node(astAdd, b.id("a"), b.id("c"))));
  EXPECT_EQ(emit_test::generatedProgram(s).code,
            "      mov ax,_a\n"
            "      add ax,_c\n"
            "      mov _x,ax\n");
}

}  // namespace
