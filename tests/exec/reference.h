// A reference evaluator of the source language, written from the language's rules alone, and
// the program tree that the random generator builds and prints.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace i16c::ref {

enum class Op { Mul, Div, Mod, Add, Sub, Gt, Ge, Lt, Le, Eq, Ne };

struct Expr {
  enum class Kind { Const, Var, Bin, Assign } kind;
  std::string text;  // a constant's literal as written, or the variable's name (also the target)
  std::int16_t value = 0;  // a constant's value modulo 65536
  Op op = Op::Add;
  std::unique_ptr<Expr> l, r;  // Bin: both; Assign: r is the value
  bool parens = false;         // printed inside parentheses even where not needed
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt {
  enum class Kind { Expr, Read, Print, Null, Block } kind;
  ExprPtr e;               // Expr, Print
  std::string var;         // Read
  std::vector<Stmt> body;  // Block
};

struct Program {
  bool empty = false;                           // no braces at all
  std::vector<std::vector<std::string>> decls;  // one list per "int ...;"
  std::vector<Stmt> stmts;
};

ExprPtr constant(const std::string& literal);
ExprPtr variable(const std::string& name);
ExprPtr binary(Op op, ExprPtr l, ExprPtr r);
ExprPtr assign(const std::string& target, ExprPtr value);

// Source text of a program; parentheses where the grammar needs them (and where asked for).
std::string print(const Program& p);
std::string print(const Expr& e);

// What a program does.
struct Outcome {
  enum class Kind { Ok, CompileError, DivideFault, InputExhausted, Uninitialised } kind = Kind::Ok;
  std::vector<std::int16_t> output;  // printed before the end or the fault
  std::string detail;
};

// Parses source text; nothing and `error` set when the compiler would reject it.
std::optional<Program> parse(const std::string& source, std::string& error);

// The machine state the statements run against.
struct State {
  std::map<std::string, std::int16_t> vars;
  std::set<std::string> assigned;  // variables that hold a value
  std::vector<std::int64_t> input;
  size_t nextInput = 0;
  std::vector<std::int16_t> output;
};

// Runs one statement; a fault is returned and leaves the state as far as it got.
Outcome::Kind execute(const Stmt& s, State& st, std::string& detail);

// Parses and runs a whole program.
Outcome evaluate(const std::string& source, const std::vector<std::int64_t>& input);

}  // namespace i16c::ref
