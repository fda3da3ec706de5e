// The code generator: walks the tree once, writes the data lines and emits the instructions.
#pragma once
#include <cstddef>
#include <memory>

#include "base/sink.h"
#include "emitter/emitter.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// `out` receives the marker line of a node kind the generator does not know. With `tagUnits`,
// the instructions of each unit (a declaration or a statement that is not compound) carry its
// index in source order as the window's tag.
void genProgram(const AstNode* root, PeepWindow& window, Sink& dataOut, Sink& out,
                bool tagUnits = false);

// The same walk, a subtree at a time: each call goes on from where the last one ended. The
// declarations and then the statements that are not compound, each in source order, give
// exactly the output of genProgram on the whole tree, whose other nodes only lead to them.
class CodeGenerator {
 public:
  CodeGenerator(PeepWindow& window, Sink& dataOut, Sink& out, bool tagUnits = false);
  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;
  ~CodeGenerator();
  void generate(const AstNode* subtree);

  // What, beside the window, the next unit's code depends on: whether ax still holds the
  // last result, and the operands waiting on the stack (none between units).
  struct State {
    bool axBusy = false;
    std::size_t depth = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  State state() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace i16c
