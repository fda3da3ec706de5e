// Sources that the harness carries in itself, so that the tools work outside the source tree.
#pragma once
#include <string>

namespace i16c::harness {

// DOSRUN.COM in nasm syntax (dosrun.asm).
const std::string& dosRunnerSource();

}  // namespace i16c::harness
