// i16c-run prog.src: compile in a temporary directory, then run the program, linked with the
// run-time module, on the emulated 8086 (or under DOSBox) with this process's standard streams as
// its own. The compiler runs in this process, so that its map from each instruction to its
// statement lets a run-time fault or a read before any store name the place in the source.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/position.h"
#include "base/sink.h"
#include "driver/driver.h"
#include "harness.h"

namespace h = i16c::harness;

namespace {

constexpr int kFaultStatus = 3;  // the program failed at run time
constexpr int kToolStatus = 4;   // i16c-run could not do its work
constexpr int kUsageStatus = 2;  // the command line is wrong

void usage(std::FILE* f) {
  std::fprintf(
      f,
      "usage: i16c-run [options] FILE\n"
      "Compiles FILE (- for standard input) in a temporary directory and runs it, linked\n"
      "with the run-time module, on an emulated 8086: read() takes integers from standard\n"
      "input, print() writes to standard output. Compile errors, run-time errors and\n"
      "warnings are one line on standard error each: FILE:LINE:COLUMN: KIND: MESSAGE.\n"
      "  --strict      a variable read before any value is stored in it is a run-time error,\n"
      "                not a warning\n"
      "  --dos         run it under DOSBox instead (the input is read to its end first; no\n"
      "                source positions for run-time errors, no read-before-store checks)\n"
      "  --crlf        keep the program's CR LF line ends (by default they become LF)\n"
      "  --listing     also show the compiler's listing and tree dump (on standard error)\n"
      "  --asm         also show the joined assembler program (on standard error)\n"
      "  --nasm        also show its nasm translation (on standard error)\n"
      "  --compiler P  compile with the i16c program P instead of the built-in compiler (run\n"
      "                as P -q; run-time errors and warnings then have no source position)\n"
      "  --limit N     stop a program after N instructions (default 10000000; emulator only)\n"
      "  --help        show this help and exit\n"
      "Exit status: the compiler's when it fails (1 or 2); otherwise the program's (0, or 3\n"
      "after bad input); %d after a run-time error; %d when the program cannot be read,\n"
      "assembled or run; %d for a bad command line.\n",
      kFaultStatus, kToolStatus, kUsageStatus);
}

int usageError(const std::string& what) {
  std::fprintf(stderr, "i16c-run: %s\n", what.c_str());
  usage(stderr);
  return kUsageStatus;
}

void toStderr(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "---- %s\n%s", title.c_str(), text.c_str());
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The program's text lines end in CR LF; a CR right before an LF is dropped unless asked.
class LineEnds {
 public:
  LineEnds(std::FILE* f, bool keep) : f_(f), keep_(keep) {}
  bool write(std::string_view s) {
    std::string t;
    for (char c : s) {
      if (pendingCr_ && c != '\n') t += '\r';
      pendingCr_ = !keep_ && c == '\r';
      if (!pendingCr_) t += c;
    }
    return std::fwrite(t.data(), 1, t.size(), f_) == t.size() && std::fflush(f_) == 0;
  }
  void finish() {
    if (pendingCr_) std::fputc('\r', f_);
    pendingCr_ = false;
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
  bool keep_;
  bool pendingCr_ = false;
};

struct Options {
  bool listing = false, showAsm = false, showNasm = false, dos = false, keepCrlf = false;
  bool strict = false;
  std::string compiler, file;
  h::RunLimits limits;
};

// Where the source comes from, and its name in messages.
struct Source {
  std::string name;  // as the user gave it, or <stdin>
  int fd = -1;       // for the built-in compiler
  std::string text;  // for a compiler program, and for standard input
};

// The source opened (a file) or read whole (standard input); nothing, after a message, when
// it cannot be had.
std::optional<Source> openSource(const Options& o, const std::string& dir) {
  Source s;
  if (o.file == "-") {
    s.name = "<stdin>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) s.text.append(buf, std::size_t(n));
    if (n < 0) {
      std::fprintf(stderr, "i16c-run: cannot read standard input: %s\n", std::strerror(errno));
      return std::nullopt;
    }
    if (s.text.empty()) {
      std::fprintf(stderr, "i16c-run: no program on standard input\n");
      return std::nullopt;
    }
    // The compiler reads a file; this one lives in the temporary directory.
    const std::string path = dir + "/stdin.src";
    std::ofstream(path, std::ios::binary) << s.text;
    s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) {
      std::fprintf(stderr, "i16c-run: cannot keep standard input in %s\n", path.c_str());
      return std::nullopt;
    }
    return s;
  }
  s.name = o.file;
  s.fd = ::open(o.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) {
    std::fprintf(stderr, "i16c-run: cannot open %s: %s\n", o.file.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(s.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(s.fd);
    std::fprintf(stderr, "i16c-run: cannot read %s: %s\n", o.file.c_str(), std::strerror(EISDIR));
    return std::nullopt;
  }
  if (!o.compiler.empty()) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(s.fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) s.text.append(buf, std::size_t(n));
    const int e = errno;
    ::close(s.fd);
    s.fd = -1;
    if (n < 0) {
      std::fprintf(stderr, "i16c-run: cannot read %s: %s\n", o.file.c_str(), std::strerror(e));
      return std::nullopt;
    }
  }
  return s;
}

// The compile in this process, its files in `dir`. Returns the compiler's status; on success
// `map` holds the statement of each line of kodikas.cod.
int compileHere(const Options& o, const Source& src, const std::string& dir,
                std::vector<i16c::SourcePos>& map) {
  i16c::RunConfig cfg;
  // As i16c decides it: under a limit on the address space (or when a test asks) the phases
  // run one after the other.
  rlimit space;
  const char* ordered = std::getenv("I16C_ORDERED");
  cfg.ordered = ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY ||
                (ordered && std::strcmp(ordered, "1") == 0);
  cfg.in = src.fd;
  cfg.dir = dir;
  cfg.name = src.name;
  cfg.quiet = !o.listing;  // the listing shown is the one without -q
  cfg.lineMap = &map;
  std::string listing;
  try {
    i16c::Sink out(&listing);
    i16c::Sink err(2, "standard error");
    try {
      i16c::compile(cfg, out, err);
      out.flush();
      err.flush();
    } catch (const i16c::Fatal& f) {
      try {
        out.flush();
        err.flush();
      } catch (const i16c::Fatal&) {
      }
      if (o.listing) toStderr("listing", listing);
      const std::string line = i16c::shortForm(f, cfg.name);
      std::fputs(line.c_str(), stderr);
      return f.status;
    }
  } catch (const i16c::Fatal& f) {
    std::fputs(i16c::shortForm(f, cfg.name).c_str(), stderr);
    return f.status;
  }
  if (o.listing) toStderr("listing", listing);
  return 0;
}

// The compile by another i16c program, in `dir`: its error line names the source as given.
int compileWith(const Options& o, const Source& src, const std::string& dir) {
  std::error_code ec;
  std::string exe = o.compiler.find('/') == std::string::npos
                        ? o.compiler
                        : std::filesystem::absolute(o.compiler, ec).string();
  std::vector<std::string> argv{exe};
  if (!o.listing) argv.push_back("-q");
  h::ProcessResult c = h::runProcess(argv, dir, src.text);
  if (c.status < 0) {
    std::fprintf(stderr, "i16c-run: %s\n", c.err.c_str());
    return kToolStatus;
  }
  if (o.listing) toStderr("listing", c.out);
  const std::string stdinName = "<stdin>:";
  if (c.err.rfind(stdinName, 0) == 0) c.err = src.name + ":" + c.err.substr(stdinName.size());
  std::fputs(c.err.c_str(), stderr);
  return c.status;
}

constexpr int kDosTimeoutSeconds = 60;

int runUnderDos(const std::string& name, const h::Image& img, LineEnds& out, LineEnds& err,
                const std::string& input) {
  if (!h::findOnPath("dosbox")) {
    std::fprintf(stderr, "i16c-run: dosbox not found; install it with: apt-get install dosbox\n");
    return kToolStatus;
  }
  h::DosJob job;
  job.exe = h::dosExecutable(img);
  job.input = input;
  h::DosBatch b = h::runDos({job}, kDosTimeoutSeconds);
  if (!b.ok) {
    std::fprintf(stderr, "i16c-run: %s\n", b.error.c_str());
    return kToolStatus;
  }
  const h::DosResult& r = b.results[0];
  out.write(r.out);
  err.write(r.err);
  out.finish();
  err.finish();
  if (r.divideFault) {
    std::fprintf(stderr,
                 "%s: run-time error: division by zero or a quotient too large (DOS's "
                 "divide-error interrupt ended the program)\n",
                 name.c_str());
    return kFaultStatus;
  }
  return r.status;
}

std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) s.append(buf, std::size_t(n));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a failed write, reported like any other, not a death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listing")
      o.listing = true;
    else if (a == "--asm")
      o.showAsm = true;
    else if (a == "--nasm")
      o.showNasm = true;
    else if (a == "--dos")
      o.dos = true;
    else if (a == "--crlf")
      o.keepCrlf = true;
    else if (a == "--strict")
      o.strict = true;
    else if (a == "--compiler" || a == "--limit") {
      if (i + 1 >= argc) return usageError(a + " needs a value");
      std::string v = argv[++i];
      if (a == "--compiler") {
        o.compiler = v;
        continue;
      }
      char* end = nullptr;
      o.limits.maxInstructions = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || v[0] == '-' || *end || !o.limits.maxInstructions)
        return usageError("--limit takes a positive number, not '" + v + "'");
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return std::fflush(stdout) == 0 ? 0 : kToolStatus;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option '" + a + "'");
    } else if (!o.file.empty()) {
      return usageError("more than one FILE: '" + o.file + "' and '" + a + "'");
    } else {
      o.file = a;
    }
  }
  if (o.file.empty()) return usageError("no FILE");
  if (!h::findOnPath("nasm")) {
    std::fprintf(stderr, "i16c-run: nasm not found; install it with: apt-get install nasm\n");
    return kToolStatus;
  }

  // The directory lives only while the compiler runs and its files are read, so nothing is left
  // behind even when the program is interrupted while it runs.
  std::optional<std::string> joined;
  std::string why, name;
  std::vector<i16c::SourcePos> map;
  int codeLine = 0;  // the joined program's line that is kodikas.cod's first
  {
    h::TempDir dir;
    if (!dir.ok()) {
      std::fprintf(stderr, "i16c-run: cannot create a temporary directory\n");
      return kToolStatus;
    }
    std::optional<Source> src = openSource(o, dir.path());
    if (!src) return kToolStatus;
    name = src->name;
    const int status = o.compiler.empty() ? compileHere(o, *src, dir.path(), map)
                                          : compileWith(o, *src, dir.path());
    if (src->fd >= 0) ::close(src->fd);
    if (status != 0) return status;
    joined = h::joinPieces(dir.path(), why, &codeLine);
  }
  if (!joined) {
    std::fprintf(stderr, "i16c-run: %s\n", why.c_str());
    return kToolStatus;
  }
  if (o.showAsm) toStderr("assembler", *joined);
  h::Translation t = h::translate(*joined);
  if (!t.ok) {
    std::fprintf(stderr, "i16c-run: cannot translate the program: %s\n", t.error.c_str());
    return kToolStatus;
  }
  if (o.showNasm) toStderr("nasm", t.nasm);
  h::Image img = h::assemble(t);
  if (!img.ok) {
    std::fprintf(stderr, "i16c-run: %s\n", img.error.c_str());
    return kToolStatus;
  }
  LineEnds out(stdout, o.keepCrlf), err(stderr, o.keepCrlf);
  if (o.dos) return runUnderDos(name, img, out, err, readAll(0));

  // "NAME:LINE:COLUMN: " for the statement a code offset belongs to, "NAME: " when none does.
  auto place = [&](std::optional<std::uint16_t> offset) {
    if (offset) {
      const long k = long(h::programLine(img, *offset)) - codeLine;
      if (k >= 0 && std::size_t(k) < map.size() && map[std::size_t(k)].line)
        return name + ":" + std::to_string(map[std::size_t(k)].line) + ":" +
               std::to_string(map[std::size_t(k)].column) + ": ";
    }
    return name + ": ";
  };
  h::Watch watch;
  watch.position = true;
  std::string unset;  // under --strict, the variable whose read ended the run
  watch.readBeforeWrite = [&](const std::string& label, std::uint16_t offset) {
    // The variable as the source names it, without the label's underscore.
    const std::string var = label.substr(label[0] == '_' ? 1 : 0);
    if (o.strict) {
      unset = var;
      return false;
    }
    std::fprintf(stderr, "%swarning: '%s' is read before any value is stored in it\n",
                 place(offset).c_str(), var.c_str());
    std::fflush(stderr);
    return true;
  };
  h::RunResult r = h::run(
      img, h::streamInput(0),
      [&](int handle, std::string_view s) { return (handle == 1 ? out : err).write(s); }, o.limits,
      watch);
  out.finish();
  err.finish();
  if (r.outcome != h::Outcome::Exited) {
    const std::string what = r.outcome == h::Outcome::ReadBeforeWrite
                                 ? "'" + unset + "' is read before any value is stored in it"
                                 : r.what;
    std::fprintf(stderr, "%srun-time error: %s\n", place(r.at).c_str(), what.c_str());
    return kFaultStatus;
  }
  return r.exitCode;
}
