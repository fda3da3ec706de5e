// The fixed capacities that more than one phase relies on.
#pragma once

namespace i16c {

// A name or constant longer than this ends the run.
constexpr int TOKEN_TEXT_MAX = 80;
// The characters of a name that count; the rest of a longer one is ignored.
constexpr int SYM_NAME_MAX = 32;
// The parser's state and value stacks.
constexpr int PARSE_STACK_SIZE = 600;
// The parser's stack bounds what the actions can hold: at most one entry per stacked symbol.
// The generator's operand stack has the same bound and the same messages.
constexpr int SEM_STACK_SIZE = 600;

}  // namespace i16c
