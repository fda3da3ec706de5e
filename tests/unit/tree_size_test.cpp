// The subtree sizes that the parser writes into the nodes it builds: the parallel dump shares a
// tree out by them, and the parser finds them from its own cells rather than the children. Each
// node's size must be itself and its children's, for every rule's node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "base/sink.h"
#include "parser/parser.h"
#include "scanner/scanner.h"
#include "support/files.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace {

using namespace i16c;

// Parses `source` and checks every node's size, with a stack of its own; returns the nodes seen.
std::size_t checkSizes(const std::string& source) {
  support::TempDir dir("i16c-sizes");
  const std::string path = dir.path() + "/in.i16";
  EXPECT_TRUE(support::writeFile(path, source));
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  Arena arena;
  Symbols symbols{arena};
  Sink nowhere(-1, "nowhere");
  Scanner scanner(fd, ScanOptions{}, nowhere);
  ParseContext ctx{arena, symbols};
  symbols.clearSymbolTable();
  parseProgram(scanner, ctx);
  close(fd);
  EXPECT_NE(ctx.treeRoot, nullptr);
  std::size_t seen = 0;
  // Each node is checked once its children are: (node, children done).
  std::vector<std::pair<const AstNode*, bool>> todo{{ctx.treeRoot, false}};
  while (!todo.empty()) {
    auto [n, done] = todo.back();
    todo.pop_back();
    if (!done) {
      todo.push_back({n, true});
      for (int i = 0; i < n->children(); ++i)
        if (const AstNode* c = n->child(i)) todo.push_back({c, false});
      continue;
    }
    ++seen;
    std::uint64_t want = 1;
    for (int i = 0; i < n->children(); ++i)
      if (const AstNode* c = n->child(i)) want += c->size;
    EXPECT_EQ(n->size, want) << "a node of kind " << n->kind;
  }
  return seen;
}

TEST(TreeSize, EveryRulesNodeCountsItsSubtree) {
  // Declarations, every statement and operator, parentheses, compounds, names and literals
  // short and long (shared leaves and records, and ones of their own), an empty statement part.
  const char* const programs[] = {
      "{ }",
      "{ int a; }",
      "{ int a, b, longernamethaneight; ; }",
      "{ int a, b, c, longernamethaneight;\n"
      "  read(a); read(longernamethaneight);\n"
      "  b = a + 1 - 2 * 3 / 4 % 5;\n"
      "  c = (a < b) + (a <= b) * (a > b) - (a >= b) / (a == b) % (a <> b);\n"
      "  a = b = c = 7;\n"
      "  print(a); print(12345678 + 123456789012 + 007 + 7 + 7);\n"
      "  { { a = a; } ; { } print((((a)))); }\n"
      "  longernamethaneight = longernamethaneight + a;\n"
      "}\n",
  };
  for (const char* p : programs) EXPECT_GT(checkSizes(p), 0u) << p;
}

}  // namespace
