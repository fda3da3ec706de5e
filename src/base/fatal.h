// The error that ends a run, and the messages that more than one place raises.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "base/position.h"

namespace i16c {

// Every error that ends a run. It carries the one line to print and the exit status; the run's
// top level prints it on the right stream after whatever the listing has already written.
struct Fatal {
  // Err is told after the listing; ErrFirst is put in before the listing's last write, so that
  // a listing that cannot be written does not hide it (the parser's errors).
  enum class Stream { Out, Err, ErrFirst };
  // What the short form (one line on standard error) says where the error is.
  enum class Place : unsigned char {
    None,    // nowhere in the source: "i16c: " and the brief (or the text, if no brief)
    Source,  // at pos
    Token,   // at the token the parser stopped at; the parser fills in pos
    Input,   // the input could not be read: "i16c: cannot read NAME", the brief its reason
  };
  Fatal(int status, Stream stream, std::string text, std::string brief = {},
        Place place = Place::None, SourcePos pos = {})
      : status(status),
        stream(stream),
        text(std::move(text)),
        brief(std::move(brief)),
        place(place),
        pos(pos) {}
  int status;
  Stream stream;
  std::string text;   // the whole line, newline included
  std::string brief;  // the short form's message, no newline
  Place place = Place::None;
  SourcePos pos;
};

// The short form of a Fatal: "NAME:LINE:COLUMN: error: MESSAGE", or "i16c: ..." for an error
// that lies nowhere in the source. One line, newline included.
std::string shortForm(const Fatal& f, std::string_view name);

// A stream or an output file that refused a write or could not be put in place, with the
// system's reason.
[[noreturn]] void cannotWrite(std::string_view name, int error);

// Memory could not be had, whichever phase asked for it.
[[noreturn]] void outOfMemory();
inline constexpr std::string_view kOutOfMemory = "Out of memory\n";
inline constexpr std::string_view kOutOfMemoryBrief = "out of memory";

}  // namespace i16c
