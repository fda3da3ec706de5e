#include "base/fatal.h"

#include <cstring>

namespace i16c {

void cannotWrite(std::string_view name, int error) {
  std::string text = "i16c: cannot write ";
  text += name;
  text += ": ";
  text += std::strerror(error);
  text += '\n';
  throw Fatal{1, Fatal::Stream::Err, std::move(text)};
}

void outOfMemory() {
  throw Fatal{1, Fatal::Stream::Out, std::string(kOutOfMemory)};
}

}  // namespace i16c
