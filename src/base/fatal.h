// The error that ends a run, and the messages that more than one place raises.
#pragma once
#include <string>
#include <string_view>

namespace i16c {

// Every error that ends a run. It carries the one line to print and the exit status; the run's
// top level prints it on the right stream after whatever the listing has already written.
struct Fatal {
  // Err is told after the listing; ErrFirst is put in before the listing's last write, so that
  // a listing that cannot be written does not hide it (the parser's errors).
  enum class Stream { Out, Err, ErrFirst };
  int status;
  Stream stream;
  std::string text;  // the whole line, newline included
};

// A stream or an output file that refused a write or could not be put in place, with the
// system's reason.
[[noreturn]] void cannotWrite(std::string_view name, int error);

// Memory could not be had, whichever phase asked for it.
[[noreturn]] void outOfMemory();
inline constexpr std::string_view kOutOfMemory = "Out of memory\n";

}  // namespace i16c
