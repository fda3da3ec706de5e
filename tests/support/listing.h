// What standard output holds for a given input: the listing (the input echoed, an unknown byte
// replaced by its message line) and the shape of the tree dump that follows an accepted
// program.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace support {

// "Αγνωστος χαρακτηρας " in code page 737.
inline constexpr std::string_view kUnknown =
    "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";

inline bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }
inline bool startsToken(unsigned char c) {
  return c != 0 && (isLetter(c) || isDigit(c) || std::strchr("%()*+,-/;<=>{}", c) != nullptr);
}
// A byte that is neither white space nor the start of a token.
inline bool isUnknown(unsigned char c) { return !startsToken(c) && !isWhite(c); }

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
    if (isUnknown(c)) s += unknownLine(c);
    else s += ch;
  }
  return s;
}

inline bool isNodeName(std::string_view line) {
  static constexpr std::string_view kNames[] = {
      "INT",          "astProgram", "astEmptyDeclSeq", "astDeclSeq", "astDecl",   "astVarDcltr",
      "astDcltrSeq",  "astEmptyStmtSeq", "astStmtSeq", "astExprStmt", "astNullStmt", "astReadStmt",
      "astPrintStmt", "astMult",    "astDiv",          "astMod",     "astAdd",    "astSub",
      "astGreater",   "astGrEq",    "astLess",         "astLeEq",    "astEq",     "astNotEq",
      "astAssign"};
  for (std::string_view n : kNames)
    if (line == n) return true;
  auto valued = [&](std::string_view kind, bool (*ok)(unsigned char)) {
    if (line.size() <= kind.size() || line.compare(0, kind.size(), kind) != 0) return false;
    for (char c : line.substr(kind.size()))
      if (!ok(static_cast<unsigned char>(c))) return false;
    return true;
  };
  return valued("astId=", [](unsigned char c) { return isLetter(c) || isDigit(c); }) ||
         valued("astDecimConst=", isDigit);
}

// Empty when `text` has the shape of a whole tree dump: "astEmptyProgram" alone, or
// "astProgram" and below it lines of one node each, three blanks deeper per level, none more
// than one level below the line before it, none back at the root's level, every line ended
// by a newline. Otherwise what is wrong, and where.
inline std::string dumpShapeProblem(std::string_view text) {
  if (text == "astEmptyProgram\n") return {};
  if (text.substr(0, 11) != "astProgram\n") return "the dump does not begin with the root";
  std::size_t pos = 11, depth = 0, lineNo = 1;
  while (pos < text.size()) {
    ++lineNo;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return "dump line " + std::to_string(lineNo) + " has no newline";
    const std::string_view line = text.substr(pos, end - pos);
    const std::size_t blanks = line.find_first_not_of(' ');
    const std::string where = "dump line " + std::to_string(lineNo) + " \"" + std::string(line.substr(0, 60)) + "\"";
    if (blanks == std::string_view::npos || blanks % 3 != 0 || blanks == 0) return where + ": bad indentation";
    if (blanks / 3 > depth + 1) return where + ": more than one level below the line before";
    if (!isNodeName(line.substr(blanks))) return where + ": not a node";
    depth = blanks / 3;
    pos = end + 1;
  }
  return {};
}

}  // namespace support
