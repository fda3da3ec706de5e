// The generator on a tree whose leaves are shared between parents and whose nodes do not lie in
// the order the parser allocates them: names and constants are made once, far below the
// statements that use them, with unrelated nodes in between. What it writes depends on the tree
// alone, never on where its nodes lie, and no node is changed by the walk.
#include <gtest/gtest.h>

#include <cstring>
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

// x = x + 5; print(x + 5); x = 5;   with one node for x and one for 5 throughout.
const char kCode[] =
    "      add _x,5\n"
    "      mov ax,_x\n"
    "      add ax,5\n"
    "      push ax\n"
    "      push 10\n"
    "      call _PrintInt\n"
    "      add sp,4\n"
    "      mov _x,5\n";

struct SharedTree {
  Arena arena;
  Symbols symbols{arena};
  std::vector<const AstNode*> statements;
  const AstNode* root = nullptr;
  std::vector<unsigned char> before;  // the bytes of the shared leaves, to see nothing wrote them
  const AstNode* x = nullptr;
  const AstNode* five = nullptr;

  SharedTree() {
    SymRec* xr = symbols.newSymRec("x");
    SymRec* fr = symbols.newSymRec("5");
    fr->value = 5;
    fr->asWritten = 1;
    AstNode* xn = newNode(arena, astId, xr);
    AstNode* fn = newNode(arena, astDecimConst, fr);
    x = xn;
    five = fn;
    // Far more than any guess of where a statement's nodes lie reaches.
    AstNode* filler = newNode(arena, astEmptyStmtSeq, nullptr);
    for (int i = 0; i < 20000; ++i) filler = newNode(arena, astNullStmt, nullptr, filler);
    AstNode* s1 =
        newNode(arena, astExprStmt, nullptr,
                newNode(arena, astAssign, nullptr, xn, newNode(arena, astAdd, nullptr, xn, fn)));
    AstNode* s2 = newNode(arena, astPrintStmt, nullptr, newNode(arena, astAdd, nullptr, xn, fn));
    AstNode* s3 = newNode(arena, astExprStmt, nullptr, newNode(arena, astAssign, nullptr, xn, fn));
    statements = {s1, s2, s3};
    AstNode* seq = newNode(arena, astEmptyStmtSeq, nullptr);
    for (AstNode* s : {s1, s2, s3}) seq = newNode(arena, astStmtSeq, nullptr, seq, s);
    root = seq;
    before = leafBytes();
  }

  std::vector<unsigned char> leafBytes() const {
    std::vector<unsigned char> bytes;
    for (const AstNode* n : {x, five}) {
      const auto* p = reinterpret_cast<const unsigned char*>(n);
      bytes.insert(bytes.end(), p, p + sizeof(AstNode) + AstNode::kSlotBytes);
      const auto* r = reinterpret_cast<const unsigned char*>(n->attr());
      bytes.insert(bytes.end(), r, r + sizeof(SymRec));
    }
    return bytes;
  }
};

// The code, data and notes that `generate` writes through a fresh window.
TEST(SharedLeaves, WholeTreeWalk) {
  SharedTree t;
  const emit_test::Generated g = emit_test::generatedProgram(t.root);
  EXPECT_EQ(g.code, kCode);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(g.notes, "");
  EXPECT_EQ(t.leafBytes(), t.before);
}

TEST(SharedLeaves, UnitAtATime) {
  SharedTree t;
  const emit_test::Generated g =
      emit_test::generatedBy([&](PeepWindow& window, Sink& dataOut, Sink& notesOut) {
        CodeGenerator gen(window, dataOut, notesOut);
        for (const AstNode* s : t.statements) gen.generate(s);
      });
  EXPECT_EQ(g.code, kCode);
  EXPECT_EQ(g.data, "");
  EXPECT_EQ(g.notes, "");
  EXPECT_EQ(t.leafBytes(), t.before);
}

}  // namespace
