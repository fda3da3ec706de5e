/*
 * Builds the errors that several phases throw and turns a caught one into a single line, choosing
 * its form by place, then brief, then full text.
 */
#include "base/fatal.h"

#include <cstring>

namespace i16c {

std::string shortForm(const Fatal& f, std::string_view name) {
  std::string s;
  if ((f.place == Fatal::Place::Source || f.place == Fatal::Place::Token) && f.pos.line != 0) {
    s.append(name);
    s += ':' + std::to_string(f.pos.line) + ':' + std::to_string(f.pos.column) + ": error: ";
    s += f.brief;
  } else if (f.place == Fatal::Place::Input) {
    s = "i16c: cannot read ";
    s.append(name);
    if (!f.brief.empty()) s += ": " + f.brief;
  } else if (!f.brief.empty()) {
    s = "i16c: " + f.brief;
  } else {
    // The text is a line of its own already ("i16c: cannot write ...").
    std::string_view t = f.text;
    // Dropped because the shared ending below adds a newline to every form.
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    if (t.substr(0, 6) != "i16c: ") s = "i16c: ";
    s.append(t);
  }
  s += '\n';
  return s;
}

// Sets no brief, so shortForm falls back to this text, whose prefix is already there and is not
// doubled.
void cannotWrite(std::string_view name, int error) {
  std::string text = "i16c: cannot write ";
  text += name;
  text += ": ";
  text += std::strerror(error);
  text += '\n';
  throw Fatal{1, Fatal::Stream::Err, std::move(text)};
}

void outOfMemory() {
  throw Fatal{1, Fatal::Stream::Out, std::string(kOutOfMemory), std::string(kOutOfMemoryBrief)};
}

}  // namespace i16c
