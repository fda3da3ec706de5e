// The syntax tree in Graphviz DOT.
#pragma once
#include "base/sink.h"
#include "tree/tree.h"

namespace i16c {

// One graph: each node on a line of its own with its label (the kind's name, and '=' and the
// name or constant of a leaf, as in the dump), then the edge from its parent; a node's edges in the
// order of its children, which `ordering=out` keeps in the drawing. Pre-order from a stack of its
// own.
void dotTree(Sink& out, const AstNode* root);

}  // namespace i16c
