// What standard output holds for a given input: the listing (the input echoed, an unknown byte
// replaced by its message line) and the shape of the tree dump that follows an accepted
// program.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// "Αγνωστος χαρακτηρας " in code page 737.
inline constexpr std::string_view kUnknown =
    "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";

inline bool isLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
}
inline bool startsToken(unsigned char c) {
  return c != 0 && (isLetter(c) || isDigit(c) || std::strchr("%()*+,-/;<=>{}", c) != nullptr);
}
// A byte that is neither white space nor the start of a token.
inline bool isUnknown(unsigned char c) {
  return !startsToken(c) && !isWhite(c);
}

// The unknown-character line of byte c; a NUL shows as nothing.
inline std::string unknownLine(unsigned char c) {
  std::string s(kUnknown);
  if (c != 0) s += static_cast<char>(c);
  return s + "\n";
}

// The listing of `input` read to its end.
inline std::string listingOf(std::string_view input) {
  std::string s;
  s.reserve(input.size() + 64);
  for (char ch : input) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (isUnknown(c))
      s += unknownLine(c);
    else
      s += ch;
  }
  return s;
}

// How many children a dump line's node has; -1 when the line is no node.
inline int nodeArity(std::string_view line) {
  struct Kind {
    std::string_view name;
    int children;
  };
  static constexpr Kind kKinds[] = {
      {"INT", 0},          {"astProgram", 2},  {"astEmptyDeclSeq", 0}, {"astDeclSeq", 2},
      {"astDecl", 2},      {"astVarDcltr", 0}, {"astDcltrSeq", 2},     {"astEmptyStmtSeq", 0},
      {"astStmtSeq", 2},   {"astExprStmt", 1}, {"astNullStmt", 0},     {"astReadStmt", 1},
      {"astPrintStmt", 1}, {"astMult", 2},     {"astDiv", 2},          {"astMod", 2},
      {"astAdd", 2},       {"astSub", 2},      {"astGreater", 2},      {"astGrEq", 2},
      {"astLess", 2},      {"astLeEq", 2},     {"astEq", 2},           {"astNotEq", 2},
      {"astAssign", 2}};
  for (const Kind& k : kKinds)
    if (line == k.name) return k.children;
  auto valued = [&](std::string_view kind, bool (*ok)(unsigned char)) {
    if (line.size() <= kind.size() || line.compare(0, kind.size(), kind) != 0) return false;
    for (char c : line.substr(kind.size()))
      if (!ok(static_cast<unsigned char>(c))) return false;
    return true;
  };
  const bool leaf = valued("astId=", [](unsigned char c) { return isLetter(c) || isDigit(c); }) ||
                    valued("astDecimConst=", isDigit);
  return leaf ? 0 : -1;
}

// Empty when `text` has the shape of a whole tree dump: "astEmptyProgram" alone, or
// "astProgram" and below it one node per line, three blanks deeper per level, each node with
// as many children as its kind has, every line ended by a newline. Otherwise what is wrong,
// and where.
inline std::string dumpShapeProblem(std::string_view text) {
  if (text == "astEmptyProgram\n") return {};
  if (text.substr(0, 11) != "astProgram\n") return "the dump does not begin with the root";
  struct Open {
    int children, seen;
  };
  std::vector<Open> open = {{2, 0}};  // the nodes on the path from the root to the last line
  std::size_t pos = 11, lineNo = 1;
  auto closeTo = [&](std::size_t depth) {
    for (; open.size() > depth; open.pop_back())
      if (open.back().seen != open.back().children) return false;
    return true;
  };
  while (pos < text.size()) {
    ++lineNo;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      return "dump line " + std::to_string(lineNo) + " has no newline";
    const std::string_view line = text.substr(pos, end - pos);
    const std::size_t blanks = line.find_first_not_of(' ');
    const std::string where =
        "dump line " + std::to_string(lineNo) + " \"" + std::string(line.substr(0, 60)) + "\"";
    if (blanks == std::string_view::npos || blanks % 3 != 0 || blanks == 0)
      return where + ": bad indentation";
    const std::size_t depth = blanks / 3;
    if (depth > open.size()) return where + ": more than one level below the line before";
    const int children = nodeArity(line.substr(blanks));
    if (children < 0) return where + ": not a node";
    if (!closeTo(depth)) return where + ": a node above it has too few children";
    if (++open.back().seen > open.back().children) return where + ": one child too many";
    open.push_back({children, 0});
    pos = end + 1;
  }
  if (!closeTo(0)) return "the dump ends before a node has all its children";
  return {};
}
}  // namespace support
