// The map from each line of kodikas.cod to the statement it comes from, through the library's
// run as the tools use it, on the pipelined and the ordered path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/files.h"

namespace {

struct Case {
  const char* name;
  const char* source;
  // Each line of kodikas.cod followed by "  @LINE:COLUMN", the place the map gives it.
  const char* lines;
};

// clang-format off
const Case kCases[] = {
    {"one statement per line",
     "{ int a, b;\n"
     "  read(a);\n"
     "  b = a * 2 + 1;\n"
     "  print(b);\n"
     "}\n",
     "      call _ReadInt  @2:3\n"
     "      mov _a,ax  @2:3\n"
     "      imul ax,_a,2  @3:3\n"
     "      add ax,1  @3:3\n"
     "      mov _b,ax  @3:3\n"
     "      push ax  @4:3\n"        // the reload of b is dropped; the push is print's
     "      push 10  @4:3\n"
     "      call _PrintInt  @4:3\n"
     "      add sp,4  @4:3\n"},
    {"statements on one line, nested blocks and null statements",
     "{int x; x = 1; {; {x = x + 1;}} print(x);}",
     "      mov _x,1  @1:9\n"
     "      nop  @1:17\n"
     "      inc _x  @1:20\n"         // load, add and store of one statement made one line
     "      mov ax,_x  @1:33\n"
     "      push ax  @1:33\n"
     "      push 10  @1:33\n"
     "      call _PrintInt  @1:33\n"
     "      add sp,4  @1:33\n"},
    {"a statement's first token is a parenthesis or a constant",
     "{ int a;\n"
     "\t(a + 3);\n"
     "  7 + a;\n"
     "}",
     "      mov ax,_a  @2:2\n"
     "      add ax,3  @2:2\n"
     "      mov ax,7  @3:3\n"
     "      add ax,_a  @3:3\n"},
    {"no statements",
     "{ int a; }",
     ""},
};
// clang-format on

// The text in the form of the table: each line of `code` with its place.
std::string withPlaces(const std::string& code, const std::vector<i16c::SourcePos>& map,
                       std::string& problem) {
  std::string s;
  std::size_t at = 0, line = 0;
  while (at < code.size()) {
    const std::size_t end = code.find('\n', at);
    s += code.substr(at, end - at);
    if (line < map.size())
      s += "  @" + std::to_string(map[line].line) + ":" + std::to_string(map[line].column);
    else
      s += "  @none";
    s += '\n';
    ++line;
    at = end == std::string::npos ? code.size() : end + 1;
  }
  if (line != map.size())
    problem = std::to_string(map.size()) + " entries for " + std::to_string(line) + " lines";
  return s;
}

void check(const Case& c, bool ordered) {
  SCOPED_TRACE(std::string(c.name) + (ordered ? " (ordered)" : ""));
  support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/prog.src";
  ASSERT_TRUE(support::writeFile(path, c.source));
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  i16c::RunConfig cfg;
  cfg.in = fileno(in);
  cfg.dir = dir.path();
  cfg.ordered = ordered;
  cfg.quiet = true;
  std::vector<i16c::SourcePos> map = {{99, 99}};  // replaced, not appended to
  cfg.lineMap = &map;
  std::string out, err;
  i16c::Sink outSink(&out), errSink(&err);
  ASSERT_NO_THROW(i16c::compile(cfg, outSink, errSink));
  std::fclose(in);
  EXPECT_EQ(out, "");  // quiet: no listing, no dump
  EXPECT_EQ(err, "");
  std::string code;
  ASSERT_TRUE(support::readFile(dir.path() + "/kodikas.cod", code));
  std::string problem;
  EXPECT_EQ(withPlaces(code, map, problem), c.lines);
  EXPECT_EQ(problem, "");
}

TEST(LineMap, EachLineNamesItsStatement) {
  for (const Case& c : kCases) check(c, false);
}

TEST(LineMap, OrderedPathGivesTheSameMap) {
  for (const Case& c : kCases) check(c, true);
}

// The map is filled only by a run that compiles; an error leaves the map as it was.
TEST(LineMap, ErrorLeavesItAlone) {
  support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/bad.src";
  ASSERT_TRUE(support::writeFile(path, "{ int a;\n  a = b; }"));
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  i16c::RunConfig cfg;
  cfg.in = fileno(in);
  cfg.dir = dir.path();
  cfg.quiet = true;
  cfg.name = "bad.src";
  std::vector<i16c::SourcePos> map;
  cfg.lineMap = &map;
  std::string out, err;
  i16c::Sink outSink(&out), errSink(&err);
  try {
    i16c::compile(cfg, outSink, errSink);
    ADD_FAILURE() << "compiled";
  } catch (const i16c::Fatal& f) {
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.text, "Identifier not declared\n");
    EXPECT_EQ(f.pos, (i16c::SourcePos{2, 7}));
    EXPECT_EQ(i16c::shortForm(f, cfg.name), "bad.src:2:7: error: 'b' is not declared\n");
  }
  std::fclose(in);
  EXPECT_TRUE(map.empty());
}

}  // namespace
