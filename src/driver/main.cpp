#include <unistd.h>

#include <csignal>

#include "driver/driver.h"

int main() {
  // A closed pipe is reported like any other failed write, not by dying of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  i16c::RunConfig cfg;
  cfg.interactive = ::isatty(cfg.in) == 1;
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
}
