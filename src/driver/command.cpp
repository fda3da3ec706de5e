// The command line: options, the source file, then the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/driver.h"

#ifndef I16C_VERSION
// Used only when the build does not define the version; it must stay a string literal, since
// --version joins it to its neighbours at compile time.
#define I16C_VERSION "unknown"
#endif

namespace i16c {

namespace {

constexpr std::string_view kUsage = "usage: i16c [-q|--quiet] [--dot] [FILE]\n";
constexpr std::string_view kHelp =
    "Compiles FILE, or standard input when there is none or it is -, to 16-bit MASM assembler\n"
    "in five files in the current directory: arx.cod, kodikas.dat, coda.cod, kodikas.cod and\n"
    "telik.cod, to be joined in that order. Standard output shows the source as it is read,\n"
    "then the syntax tree.\n"
    "\n"
    "  -q, --quiet  no listing and no tree on standard output; an error is one line on\n"
    "               standard error, FILE:LINE:COLUMN: error: MESSAGE\n"
    "  --dot        the syntax tree in Graphviz DOT instead of the indented dump\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 compiled, 1 an error in the program or an output that cannot be written,\n"
    "2 a fatal input error or a bad command line.\n";

// A write may take only part of the text, so the loop drops what was taken and offers the rest.
// Any failure but an interruption ends it silently: the callers use it for error messages, which
// have nowhere else to go.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A one-line complaint, then the usage; status 2.
int usageError(const RunConfig& cfg, const std::string& what) {
  writeAll(cfg.err, "i16c: " + what + "\n" + std::string(kUsage));
  return 2;
}

// Standard output that cannot take the text fails the run.
int print(const RunConfig& cfg, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(cfg.out, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for the reason.
      const int e = n < 0 ? errno : EIO;
      writeAll(cfg.err,
               "i16c: cannot write standard output: " + std::string(std::strerror(e)) + "\n");
      return 1;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// Since argv starts after the program's name, the loop begins at 0. cfg is a copy, so the options
// set here do not reach the caller's.
int command(int argc, const char* const* argv, RunConfig cfg) {
  const char* file = nullptr;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    // A lone - is too short to be an option and falls through to FILE, as does everything after
    // --. So "-- -q" compiles a file named -q.
    if (options && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        options = false;
      } else if (a == "-q" || a == "--quiet") {
        cfg.quiet = true;
      } else if (a == "--dot") {
        cfg.dot = true;
      } else if (a == "--help") {
        // Takes effect at once, leaving later arguments unchecked: "--help --bad" prints the help
        // and returns 0, while "--bad --help" returns 2.
        return print(cfg, std::string(kUsage) + std::string(kHelp));
      } else if (a == "--version") {
        return print(cfg, "i16c " I16C_VERSION "\n");
      } else {
        return usageError(cfg, "unknown option '" + std::string(a) + "'");
      }
      continue;
    }
    // A - counts as a FILE here too, so "- a" is refused.
    if (file)
      return usageError(
          cfg, "more than one FILE: '" + std::string(file) + "' and '" + std::string(a) + "'");
    file = argv[i];
  }

  int fd = -1;
  if (file && std::string_view(file) != "-") {
    fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      writeAll(cfg.err,
               "i16c: cannot open " + std::string(file) + ": " + std::strerror(errno) + "\n");
      return 2;
    }
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be caught here, before the run tries to
    // read it.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      writeAll(cfg.err,
               "i16c: cannot read " + std::string(file) + ": " + std::strerror(EISDIR) + "\n");
      return 2;
    }
    cfg.in = fd;
    cfg.name = file;
  }
  // Asked only once cfg.in is final, because a named FILE can itself be a terminal.
  cfg.interactive = ::isatty(cfg.in) == 1;
  const int status = run(cfg);
  // Closes only a descriptor opened above; the caller's own input stays open.
  if (fd >= 0) ::close(fd);
  return status;
}

}  // namespace i16c
