#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <new>

#include "driver/driver.h"

int main() {
  // A standard stream that is closed keeps its number taken, by /dev/null opened the wrong way
  // round: every use of it still fails as on a closed descriptor, and no file the compiler
  // opens can take its place.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  // A closed pipe is reported like any other failed write, not by dying of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  i16c::RunConfig cfg;
  cfg.interactive = ::isatty(cfg.in) == 1;
  try {
    i16c::Sink out(cfg.out, "standard output");
    i16c::Sink err(cfg.err, "standard error");
    try {
      i16c::compile(cfg, out, err);
      out.flush();
      err.flush();
      return 0;
    } catch (const i16c::Fatal& f) {
      return i16c::report(f, out, err);
    }
  } catch (const std::bad_alloc&) {
    // Not even the stream buffers could be had.
    static const char text[] = "Out of memory\n";
    [[maybe_unused]] ssize_t n = ::write(cfg.out, text, sizeof text - 1);
    return 1;
  }
}
