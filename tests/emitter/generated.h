// What one generation writes: its code through a window, its data and its notes, each into a
// string of its own.
#pragma once
#include <string>

#include "base/arena.h"
#include "base/sink.h"
#include "codegen/codegen.h"
#include "emitter/emitter.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c::emit_test {

struct Generated {
  std::string code, data, notes;
};

// `generate(window, data, notes)` writes into the sinks given; all are flushed after it.
template <typename Generate>
Generated generatedBy(Generate generate) {
  Generated g;
  Sink codeOut(&g.code), dataOut(&g.data), notesOut(&g.notes);
  PeepWindow window(codeOut);
  window.reset();
  generate(window, dataOut, notesOut);
  window.flush();
  codeOut.flush();
  dataOut.flush();
  notesOut.flush();
  return g;
}

// Leaves for trees built by hand: a name, and a literal as written.
struct Leaves {
  Arena arena;
  Symbols symbols{arena};
  AstNode* id(const char* name) { return newNode(arena, astId, symbols.newSymRec(name)); }
  AstNode* constant(const char* digits, std::int16_t value) {
    SymRec* r = symbols.newSymRec(digits);
    r->value = value;
    r->asWritten = 1;
    return newNode(arena, astDecimConst, r);
  }
};

// The whole tree under `root`, walked at once.
inline Generated generatedProgram(const AstNode* root) {
  return generatedBy(
      [&](PeepWindow& window, Sink& data, Sink& notes) { genProgram(root, window, data, notes); });
}

}  // namespace i16c::emit_test
