#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/cpus.h"
#include "driver/driver.h"

namespace {

// A limit on the address space: the large reservation and the helper threads' stacks would
// count against it.
bool memoryLimited() {
  rlimit space;
  return ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard stream that is closed keeps its number taken, by /dev/null opened the wrong way
  // round: every use of it still fails as on a closed descriptor, and no file the compiler
  // opens can take its place.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  // A closed pipe is reported like any other failed write, not by dying of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  i16c::RunConfig cfg;
  // I16C_ORDERED=1 takes the ordered path without a limit, so that tests can compare the two.
  // On one processor the helper threads only take turns with the parser.
  const char* ordered = std::getenv("I16C_ORDERED");
  const bool limited = memoryLimited();
  const bool oneCpu = i16c::usableCpus() < 2;
  cfg.ordered = limited || (ordered && std::strcmp(ordered, "1") == 0) || oneCpu;
  cfg.reserveOrdered = oneCpu && !limited;
  return i16c::command(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, cfg);
}
