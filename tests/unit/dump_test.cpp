// The dump of a large tree is rendered by several threads; it must be the single-threaded
// dump byte for byte, whatever the tree's shape, and a failed write must end it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/sink.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

using namespace i16c;

namespace {

struct Forest {
  Arena arena;
  Symbols symbols{arena};
  std::mt19937 rng{12345};

  AstNode* leaf() {
    // A literal whose leaf holds its digits, one to eight of them, leading zeros included; its
    // record holds them as written, as the parser's does.
    if (rng() % 3 == 0) {
      const unsigned count = 1 + rng() % 8;
      std::uint32_t limit = 1;
      for (unsigned i = 0; i < count; ++i) limit *= 10;
      const std::uint32_t value = rng() % 4 == 0 ? limit - 1 : rng() % limit;
      char text[16];
      std::snprintf(text, sizeof text, "%0*u", static_cast<int>(count), value);
      return literalLeaf(arena.allocateSmall(kLiteralLeafBytes), astDecimConst,
                         symbols.newSymRec(text), {value, count});
    }
    // Names of every length the dump can meet, up to a generator-prefixed 33 characters.
    std::string name(1 + rng() % 33, 'a');
    for (char& c : name) c = static_cast<char>('a' + rng() % 26);
    const int kind = rng() % 2 ? astId : astDecimConst;
    return newNode(arena, kind, symbols.newSymRec(name));
  }
  // Statements of up to three operator levels, some with several children.
  AstNode* expr(int depth) {
    if (depth == 0 || rng() % 3 == 0) return leaf();
    static const int ops[] = {astAdd, astSub, astMult, astDiv, astEq, astAssign};
    return newNode(arena, ops[rng() % 6], nullptr, expr(depth - 1), expr(depth - 1));
  }
  AstNode* statement() {
    switch (rng() % 4) {
      case 0: return newNode(arena, astNullStmt, nullptr);
      case 1: return newNode(arena, astPrintStmt, nullptr, expr(3));
      default: return newNode(arena, astExprStmt, nullptr, expr(3));
    }
  }
  // Blocks of up to 8 statements grouped bottom-up, as large generated programs are.
  AstNode* balanced(int statements) {
    std::vector<AstNode*> level;
    for (int i = 0; i < statements; ++i) level.push_back(statement());
    while (level.size() > 1) {
      std::vector<AstNode*> up;
      for (std::size_t i = 0; i < level.size(); i += 8) {
        AstNode* seq = newNode(arena, astEmptyStmtSeq, nullptr);
        for (std::size_t j = i; j < level.size() && j < i + 8; ++j)
          seq = newNode(arena, astStmtSeq, nullptr, seq, level[j]);
        up.push_back(
            newNode(arena, astProgram, nullptr, newNode(arena, astEmptyDeclSeq, nullptr), seq));
      }
      level.swap(up);
    }
    return level[0];
  }
  // One sequence, nesting to the left: the dump's indentation grows with every statement.
  // Each statement is a sum of 31 terms, so that a short sequence is a large tree.
  AstNode* flat(int statements) {
    AstNode* seq = newNode(arena, astEmptyStmtSeq, nullptr);
    for (int i = 0; i < statements; ++i) {
      AstNode* sum = leaf();
      for (int k = 0; k < 30; ++k) sum = newNode(arena, astAdd, nullptr, sum, leaf());
      seq = newNode(arena, astStmtSeq, nullptr, seq, newNode(arena, astExprStmt, nullptr, sum));
    }
    return seq;
  }
  // Nodes with all four children, and a kind the dump does not know.
  AstNode* wide(int levels) {
    if (levels == 0) return leaf();
    AstNode* c[4];
    for (AstNode*& x : c) x = wide(levels - 1);
    return newNode(arena, levels == 3 ? 999 : astProgram, nullptr, c[0], c[1], c[2], c[3]);
  }
};

std::string dump(const AstNode* root, bool parallel) {
  std::string text;
  {
    Sink out(&text);
    dumpTree(out, root, -3, parallel);
    out.flush();
  }
  return text;
}

TEST(Dump, ParallelIsTheSingleThreadedDump) {
  Forest f;
  struct Case {
    const char* shape;
    const AstNode* root;
  } cases[] = {
      {"balanced", f.balanced(40000)},
      {"flat", f.flat(1100)},
      {"wide", f.wide(9)},
      {"small", f.balanced(20)},
  };
  for (const Case& c : cases) {
    const std::string one = dump(c.root, false);
    const std::string many = dump(c.root, true);
    ASSERT_FALSE(one.empty()) << c.shape;
    if (std::string(c.shape) != "small") {
      EXPECT_GE(c.root->size, 1u << 16) << c.shape << " is not large";
    }
    EXPECT_EQ(one.size(), many.size()) << c.shape;
    EXPECT_TRUE(one == many) << c.shape << ": the dumps differ";
  }
}

// The dump as plainly as it can be written: recursion and a string per line. Only for trees of
// modest depth. A kind the dump does not know is its line alone, without the indentation.
void plainDump(const AstNode* n, std::size_t indent, std::string& out) {
  const char* name = kindName(n->kind);
  if (!name) {
    out += unknownKindLine(n->kind);
  } else {
    out.append(indent, ' ');
    out += name;
    if (n->kind == astId || n->kind == astDecimConst) {
      out += '=';
      out += n->attr()->name;
    }
    out += '\n';
  }
  for (int i = 0; i < n->children(); ++i)
    if (const AstNode* c = n->child(i)) plainDump(c, indent + 3, out);
}

// Every line formed in place, over many refills of the sink's buffer: names of every length,
// unknown kinds, missing children, indentation past what a line's fast path takes (the flat
// sequence reaches thousands of blanks), and leaves shared by several parents.
TEST(Dump, MatchesAPlainRendering) {
  Forest f;
  AstNode* shared =
      newNode(f.arena, astId, f.symbols.newSymRec("abcdefghijklmnopqrstuvwxyz012345"));
  AstNode* gaps = newNode(f.arena, astStmtSeq, nullptr, nullptr, shared,
                          newNode(f.arena, astAdd, nullptr, shared, nullptr, shared));
  AstNode* dag = newNode(f.arena, astProgram, nullptr, gaps, f.flat(400), gaps);
  struct Case {
    const char* shape;
    const AstNode* root;
  } cases[] = {
      {"balanced", f.balanced(30000)},
      {"flat", f.flat(1100)},
      {"wide", f.wide(8)},
      {"shared leaves and gaps", dag},
  };
  for (const Case& c : cases) {
    std::string expected;
    plainDump(c.root, 0, expected);
    for (bool parallel : {false, true}) {
      const std::string got = dump(c.root, parallel);
      ASSERT_EQ(got.size(), expected.size()) << c.shape << (parallel ? ", parallel" : "");
      EXPECT_TRUE(got == expected)
          << c.shape << (parallel ? ", parallel" : "") << ": the dumps differ";
    }
  }
}

TEST(Dump, ExactLines) {
  Forest f;
  AstNode* x = newNode(f.arena, astId, f.symbols.newSymRec("x"));
  AstNode* seven = newNode(f.arena, astDecimConst, f.symbols.newSymRec("7"));
  AstNode* sum = newNode(f.arena, astAdd, nullptr, x, seven);
  AstNode* stmt = newNode(f.arena, astPrintStmt, nullptr, sum);
  AstNode* seq =
      newNode(f.arena, astStmtSeq, nullptr, newNode(f.arena, astEmptyStmtSeq, nullptr), stmt);
  AstNode* root = newNode(f.arena, astProgram, nullptr, newNode(f.arena, 998, nullptr), seq);
  EXPECT_EQ(dump(root, false),
            "astProgram\n"
            "AGNOSTO=998\n"
            "   astStmtSeq\n"
            "      astEmptyStmtSeq\n"
            "      astPrintStmt\n"
            "         astAdd\n"
            "            astId=x\n"
            "            astDecimConst=7\n");
}

// The dump finds a kind's line by the low byte of its code; codes that share a known kind's
// byte, or lie far outside the known ones, are still kinds it does not know, with or without a
// record, at every depth.
TEST(Dump, CodesSharingAKnownKindsEntryAreUnknown) {
  Forest f;
  SymRec* x = f.symbols.newSymRec("x");
  AstNode* add = newNode(f.arena, astAdd + 256, nullptr, newNode(f.arena, astId, x),
                         newNode(f.arena, astId - 256, x));
  AstNode* root =
      newNode(f.arena, astPrintStmt, nullptr,
              newNode(f.arena, astStmtSeq, nullptr, add, newNode(f.arena, astDecimConst + 512, x),
                      newNode(f.arena, -32768 + (astMult & 255), nullptr),
                      newNode(f.arena, 32767, nullptr)));
  const std::string expected =
      "astPrintStmt\n"
      "   astStmtSeq\n"
      "AGNOSTO=680\n"
      "         astId=x\n"
      "AGNOSTO=161\n"
      "AGNOSTO=928\n"
      "AGNOSTO=-32603\n"
      "AGNOSTO=32767\n";
  EXPECT_EQ(dump(root, false), expected);
  std::string plain;
  plainDump(root, 0, plain);
  EXPECT_EQ(plain, expected);
}

// The walk's end is a node of its own below the stack, of a kind the dump does not know: a
// tree's node of that same code, first, last or in between, is a line like any unknown kind's,
// and the lines after it still come.
TEST(Dump, TheWalksEndIsNotAKindCode) {
  Forest f;
  SymRec* x = f.symbols.newSymRec("x");
  AstNode* low = newNode(f.arena, -32768, nullptr);
  AstNode* root = newNode(f.arena, astStmtSeq, nullptr, low,
                          newNode(f.arena, astAdd, nullptr, newNode(f.arena, astId, x), low),
                          newNode(f.arena, -32768, nullptr, newNode(f.arena, astId, x)));
  const std::string expected =
      "astStmtSeq\n"
      "AGNOSTO=-32768\n"
      "   astAdd\n"
      "      astId=x\n"
      "AGNOSTO=-32768\n"
      "AGNOSTO=-32768\n"
      "      astId=x\n";
  EXPECT_EQ(dump(root, false), expected);
  EXPECT_EQ(dump(low, false), "AGNOSTO=-32768\n");
  std::string plain;
  plainDump(root, 0, plain);
  EXPECT_EQ(plain, expected);
}

TEST(Dump, SizeCountsTheSubtree) {
  Forest f;
  AstNode* a = f.leaf();
  AstNode* b = newNode(f.arena, astAdd, nullptr, a, f.leaf());
  AstNode* c = newNode(f.arena, astPrintStmt, nullptr, b);
  EXPECT_EQ(a->size, 1u);
  EXPECT_EQ(b->size, 3u);
  EXPECT_EQ(c->size, 4u);
}

TEST(Dump, FailedWriteStopsTheHelpers) {
  Forest f;
  const AstNode* root = f.balanced(40000);
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    Sink out(fd, "standard output");
    try {
      dumpTree(out, root, -3, true);
      out.flush();
      ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_NE(e.text.find("cannot write standard output"), std::string::npos) << e.text;
    }
  }
  ::close(fd);
}

}  // namespace

// Slots hold distances, so a node must give back exactly what it was built from: a missing
// child in the middle, a record taken before or after its neighbours, and children in other
// blocks of an arena that maps its memory as it grows.
TEST(Tree, SlotsGiveBackWhatTheNodeWasBuiltFrom) {
  for (Arena::Pages pages : {Arena::Pages::Blocks, Arena::Pages::Helpers, Arena::Pages::Here}) {
    Arena arena(pages);
    Symbols symbols{arena};
    std::vector<AstNode*> made;
    std::vector<SymRec*> recs;
    AstNode* prev = newNode(arena, astEmptyStmtSeq, nullptr);
    for (int i = 0; i < 200000; ++i) {
      const std::string name = std::to_string(i) + "v";
      SymRec* r = symbols.newSymRec(name);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r) % alignof(SymRec), 0u);
      AstNode* leaf = newNode(arena, astId, r);
      AstNode* n = newNode(arena, astStmtSeq, nullptr, prev, nullptr, leaf);
      ASSERT_EQ(n->children(), 3);
      ASSERT_EQ(n->child(0), prev);
      ASSERT_EQ(n->child(1), nullptr);
      ASSERT_EQ(n->child(2), leaf);
      ASSERT_EQ(n->child(3), nullptr);
      ASSERT_EQ(n->attr(), nullptr);
      made.push_back(leaf);
      recs.push_back(r);
      prev = n;
    }
    // Every earlier node still reads the same, deep in the arena's earlier blocks.
    for (std::size_t i = 0; i < made.size(); i += 997) {
      EXPECT_EQ(made[i]->attr(), recs[i]);
      EXPECT_EQ(made[i]->children(), 0);
      EXPECT_EQ(std::string(made[i]->attr()->name), std::to_string(i) + "v");
    }
    EXPECT_EQ(prev->size, 1u + 2u * 200000u);
  }
}
