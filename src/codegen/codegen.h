// The code generator: walks the tree once, writes the data lines and emits the instructions.
#pragma once
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// `out` receives the marker line of a node kind the generator does not know.
void genProgram(const AstNode* root, Symbols& symbols, PeepWindow& window, Sink& dataOut, Sink& out);

}  // namespace i16c
