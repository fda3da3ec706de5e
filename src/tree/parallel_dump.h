// The dump of a large tree, rendered by helper threads. Private to the tree.
#pragma once
#include "base/sink.h"
#include "tree/tree.h"

namespace i16c {

// Writes the dump of the subtree at `root`, its first line indented by `indent`, exactly as the
// plain dump would. False, with nothing written, when the tree is too small to gain from it or
// no helper thread could be had.
bool dumpInParallel(Sink& out, const AstNode* root, long indent);

}  // namespace i16c
