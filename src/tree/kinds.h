// The node kinds, each with everything the phases know about it, in one table.
#pragma once
#include <cstdint>

#include "base/tokens.h"

// X(kind, code, name, dump, handler, unit), one row per kind:
//   name     the dump's text for it
//   dump     Plain: the name alone; Named: the name, '=' and the name of the node's record
//   handler  how the generator takes the node (the Handler of codegen.cpp)
//   unit     a declaration or a statement that is not compound: the parser hands it to the
//            generator as soon as it is complete
// The type keyword's node carries the keyword's token code.
// clang-format off
#define I16C_NODE_KINDS(X)                                                 \
  X(astInt,          INT, "INT",             Plain, None,     false)      \
  X(astEmptyProgram, 399, "astEmptyProgram", Plain, None,     false)      \
  X(astProgram,      400, "astProgram",      Plain, Sequence, false)      \
  X(astEmptyDeclSeq, 401, "astEmptyDeclSeq", Plain, None,     false)      \
  X(astDeclSeq,      402, "astDeclSeq",      Plain, Sequence, false)      \
  X(astDecl,         403, "astDecl",         Plain, Sequence, true)       \
  X(astVarDcltr,     404, "astVarDcltr",     Plain, DataDecl, false)      \
  X(astDcltrSeq,     406, "astDcltrSeq",     Plain, Sequence, false)      \
  X(astEmptyStmtSeq, 410, "astEmptyStmtSeq", Plain, None,     false)      \
  X(astStmtSeq,      411, "astStmtSeq",      Plain, Sequence, false)      \
  X(astExprStmt,     412, "astExprStmt",     Plain, ExprStmt, true)       \
  X(astNullStmt,     413, "astNullStmt",     Plain, NullStmt, true)       \
  X(astReadStmt,     414, "astReadStmt",     Plain, Read,     true)       \
  X(astPrintStmt,    415, "astPrintStmt",    Plain, Print,    true)       \
  X(astDecimConst,   416, "astDecimConst",   Named, Const,    false)      \
  X(astId,           417, "astId",           Named, Id,       false)      \
  X(astMult,         421, "astMult",         Plain, Mul,      false)      \
  X(astDiv,          422, "astDiv",          Plain, DivMod,   false)      \
  X(astMod,          423, "astMod",          Plain, DivMod,   false)      \
  X(astAdd,          424, "astAdd",          Plain, Add,      false)      \
  X(astSub,          425, "astSub",          Plain, Sub,      false)      \
  X(astGreater,      426, "astGreater",      Plain, Compare,  false)      \
  X(astGrEq,         427, "astGrEq",         Plain, Compare,  false)      \
  X(astLess,         428, "astLess",         Plain, Compare,  false)      \
  X(astLeEq,         429, "astLeEq",         Plain, Compare,  false)      \
  X(astEq,           430, "astEq",           Plain, Compare,  false)      \
  X(astNotEq,        431, "astNotEq",        Plain, Compare,  false)      \
  X(astAssign,       434, "astAssign",       Plain, Assign,   false)
// clang-format on

namespace i16c {

enum class DumpForm { Plain, Named };

enum AstKind : std::int16_t {
#define I16C_KIND_ENUM(kind, code, name, dump, handler, unit) kind = code,
  I16C_NODE_KINDS(I16C_KIND_ENUM)
#undef I16C_KIND_ENUM
};

// The range of the codes, for tables indexed by kind.
#define I16C_KIND_CODE(kind, code, name, dump, handler, unit) code,
inline constexpr int kKindCodes[] = {I16C_NODE_KINDS(I16C_KIND_CODE)};
#undef I16C_KIND_CODE
constexpr int kFirstKind = [] {
  int m = kKindCodes[0];
  for (int c : kKindCodes) m = c < m ? c : m;
  return m;
}();
constexpr int kLastKind = [] {
  int m = kKindCodes[0];
  for (int c : kKindCodes) m = c > m ? c : m;
  return m;
}();

static_assert(
    [] {
      for (const int& c : kKindCodes)
        for (const int& d : kKindCodes)
          if (&c != &d && c == d) return false;
      return true;
    }(),
    "two kinds with one code");

// The dump's name of a kind ("astAdd"), or null when the kind is not one the parser builds.
constexpr const char* kindName(int kind) {
  switch (kind) {
#define I16C_KIND_NAME(kind, code, name, dump, handler, unit) \
  case code: return name;
    I16C_NODE_KINDS(I16C_KIND_NAME)
#undef I16C_KIND_NAME
    default: return nullptr;
  }
}

// Whether the parser hands a node of this kind to the generator as a unit.
constexpr bool isUnitKind(int kind) {
  switch (kind) {
#define I16C_KIND_UNIT(kind, code, name, dump, handler, unit) \
  case code: return unit;
    I16C_NODE_KINDS(I16C_KIND_UNIT)
#undef I16C_KIND_UNIT
    default: return false;
  }
}

}  // namespace i16c
