// The hostile-input table: each row is one run of the real binary on an input built to hurt
// (binary noise, every byte value, tokens at and past their limit, stacks at their limit,
// giants under a small stack, broken standard streams, unwritable files), with the status,
// the messages and the files that the documented behaviour gives for it.
//
// Every row starts from a directory holding five files of an earlier run. A row that must
// fail checks that they are byte-identical afterwards and that nothing else appeared; a row
// that must succeed checks that exactly the five files are there, with the framing text that
// matches "kodikas.dat", plus whatever contents the row names.
//
// Usage: hostile_test I16C GROUP   (GROUP: inputs, limits, large, memory, streams, files or all)
//
// Rows marked unprivileged depend on permission bits. When the test runs as root, for whom
// those bits do not stop a write, the compiler runs as user and group 65534 (nobody) from a
// copy of the binary that user can reach, in a directory owned by that user.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/framing.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// ---- what the documented behaviour fixes ---------------------------------------------------

using support::kArx;
using support::kArxData;
using support::kCoda;
using support::kCodaData;
using support::kFiles;
using support::kTelik;

const std::string kEmptyProgramDump = "astEmptyProgram\n";
const std::string kEmptyBlockDump = "astProgram\n   astEmptyDeclSeq\n   astEmptyStmtSeq\n";

const std::string kSyntaxError = "syntax error\n";
const std::string kStackOverflow = "yacc stack overflow\n";
const std::string kLongToken = "fatal error - token longer than 80 characters\n";
const std::string kReadFailed = "input in flex scanner failed\n";

// The unknown-character line of byte c (code page 737); a NUL shows as nothing.
std::string unknown(unsigned char c) {
  std::string s = "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";
  if (c != 0) s += static_cast<char>(c);
  return s + "\n";
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }
bool startsToken(unsigned char c) {
  return c != 0 && (isLetter(c) || isDigit(c) || std::strchr("%()*+,-/;<=>{}", c) != nullptr);
}
bool isOther(unsigned char c) { return !startsToken(c) && !isWhite(c); }

// The listing of `input` read to its end: each byte echoed, each "other" byte replaced by
// its unknown-character line.
std::string listing(const std::string& input) {
  std::string s;
  s.reserve(input.size() + 64);
  for (char ch : input) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isOther(c)) s += unknown(c);
    else s += ch;
  }
  return s;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

std::string letters(std::size_t n, char first = 'a') {
  std::string s;
  const bool upper = first >= 'A' && first <= 'Z';
  const int start = first - (upper ? 'A' : 'a');
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((upper ? 'A' : 'a') + (start + i) % 26);
  return s;
}

std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('1' + i % 9);
  return s;
}

std::string instr(const std::string& text) { return "      " + text + "\n"; }

// What print(a) leaves in kodikas.cod when nothing before it is pending in the window.
const std::string kPrintA =
    instr("mov ax,_a") + instr("push ax") + instr("push 10") + instr("call _PrintInt") + instr("add sp,4");

// ---- one row -----------------------------------------------------------------------------

enum class In { File, Closed, Directory, Trickle };  // Trickle: a pipe fed a few bytes at a time
enum class Out { Capture, DevNull, DevFull, ClosedPipe, Closed };
enum class Err { Capture, DevFull };
enum class Listing { Exact, PrefixOfInput, StartsWithInput, Ignore };
enum class Files { Unchanged, Written };
enum class Perm { None, ReadOnlyDir, ReadOnlyEmptyDir, ReadOnlyFile };

struct Row {
  std::string group;
  std::string name;
  std::function<std::string()> input;
  int status = 0;
  std::string err;               // exact standard error, unless errNames is set
  std::string errNames;          // standard error must be one line naming this ("" = exact err)
  bool errAnyLine = false;       // standard error must be one line, whatever it says
  std::string errContains;       // standard error must contain this (any number of lines)
  bool anyOutcome = false;       // status 0, 1 or 2, each with what it implies (for noise)
  bool anyExit = false;          // status 0, 1 or 2 with its files rule; nothing else fixed
  long addressSpaceMiB = 0;      // RLIMIT_AS, 0 for none
  Listing listing = Listing::Exact;
  std::string out;               // for Listing::Exact
  Files files = Files::Unchanged;
  std::map<std::string, std::string> contents;  // files that must hold exactly this
  In in = In::File;
  Out outTo = Out::Capture;
  Err errTo = Err::Capture;
  long stackKiB = 0;             // RLIMIT_STACK, 0 for as inherited
  long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes, -1 for none
  Perm perm = Perm::None;
  std::string permFile;          // for Perm::ReadOnlyFile
  bool outputNameIsDirectory = false;
  int timeoutSeconds = 60;
};

struct Result {
  std::string out, err;
  bool exited = false;
  int status = -1;
  int signal = 0;
  bool timedOut = false;
  double seconds = 0;
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string readWhole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeWhole(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Every entry of a directory with its contents ("<dir>" for a directory), for comparing
// before and after a run.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) {
      m[name] = "<dir>";
      for (const auto& inner : fs::directory_iterator(e.path()))
        m[name + "/" + inner.path().filename().string()] = readWhole(inner.path());
    } else {
      m[name] = readWhole(e.path());
    }
  }
  return m;
}

std::string visible(const std::string& s, std::size_t limit = 160) {
  std::string v;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      v += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      v += hex;
    }
  }
  if (s.size() > limit) v += "... (" + std::to_string(s.size()) + " bytes)";
  return v;
}

std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::size_t from = i > 40 ? i - 40 : 0;
  return "first difference at byte " + std::to_string(i) + " (expected " + std::to_string(expected.size()) +
         " bytes, got " + std::to_string(actual.size()) + ")\n    expected: " + visible(expected.substr(from), 120) +
         "\n    actual:   " + visible(actual.substr(std::min(from, actual.size())), 120);
}

class Harness {
 public:
  explicit Harness(std::string exe) : exe_(std::move(exe)) {
    root_ = makeTemp("i16c-hostile");
    fs::permissions(root_, fs::perms(0755));
  }
  ~Harness() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec))
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  bool run(const Row& row) {
    failures_.clear();
    const bool dropPrivileges = row.perm != Perm::None && geteuid() == 0;
    const fs::path dir = root_ / ("run-" + row.name);
    fs::create_directory(dir);
    const fs::path inputPath = root_ / ("input-" + row.name);
    const std::string input = row.input ? row.input() : std::string();
    writeWhole(inputPath, input);
    fs::permissions(inputPath, fs::perms(0644));

    // The five files of an earlier run; text no run of the compiler could write.
    if (row.perm != Perm::ReadOnlyEmptyDir) {
      for (const char* f : kFiles) writeWhole(dir / f, std::string("; earlier run, ") + f + "\n      nop\n");
    }
    if (row.outputNameIsDirectory) {
      fs::remove(dir / "kodikas.cod");
      fs::create_directory(dir / "kodikas.cod");
      writeWhole(dir / "kodikas.cod" / "inside", "kept\n");
    }
    if (dropPrivileges) {
      chownTree(dir);
    }
    switch (row.perm) {
      case Perm::None: break;
      case Perm::ReadOnlyDir:
      case Perm::ReadOnlyEmptyDir: fs::permissions(dir, fs::perms(0555)); break;
      case Perm::ReadOnlyFile:
        fs::permissions(dir, fs::perms(0755));
        fs::permissions(dir / row.permFile, fs::perms(0444));
        break;
    }
    const auto before = snapshot(dir);

    const std::string exe = dropPrivileges ? reachableCopy() : exe_;
    Result r = spawn(row, exe, inputPath, dir, dropPrivileges);
    check(row, input, r, dir, before);

    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(inputPath, ec);

    std::printf("%-6s %-52s %6.2f s\n", failures_.empty() ? "ok" : "FAIL", row.name.c_str(), r.seconds);
    for (const auto& f : failures_) std::printf("    %s\n", f.c_str());
    std::fflush(stdout);
    return failures_.empty();
  }

 private:
  static fs::path makeTemp(const std::string& stem) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
  }

  static void chownTree(const fs::path& dir) {
    if (chown(dir.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown " + dir.string());
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (lchown(e.path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown " + e.path().string());
  }

  // The binary may sit where user 65534 cannot reach it (a home directory); a copy in the
  // test's own directory can always be run.
  std::string reachableCopy() {
    if (copy_.empty()) {
      fs::path p = root_ / "i16c";
      fs::copy_file(exe_, p, fs::copy_options::overwrite_existing);
      fs::permissions(p, fs::perms(0755));
      copy_ = p.string();
    }
    return copy_;
  }

  Result spawn(const Row& row, const std::string& exe, const fs::path& inputPath, const fs::path& dir,
               bool dropPrivileges) {
    Result r;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    if (row.in == In::Trickle && pipe(inPipe) != 0) throw std::runtime_error("pipe");
    if (row.outTo == Out::Capture && pipe(outPipe) != 0) throw std::runtime_error("pipe");
    if (row.errTo == Err::Capture && pipe(errPipe) != 0) throw std::runtime_error("pipe");
    const double start = now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // Child. Exit codes 120-127 say which step of the set-up failed.
      if (dropPrivileges && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(120);
      if (chdir(dir.c_str()) != 0) _exit(121);
      switch (row.in) {
        case In::File: {
          int fd = open(inputPath.c_str(), O_RDONLY);
          if (fd < 0 || dup2(fd, 0) < 0) _exit(122);
          close(fd);
          break;
        }
        case In::Directory: {
          int fd = open(".", O_RDONLY | O_DIRECTORY);
          if (fd < 0 || dup2(fd, 0) < 0) _exit(122);
          close(fd);
          break;
        }
        case In::Closed: close(0); break;
        case In::Trickle:
          if (dup2(inPipe[0], 0) < 0) _exit(122);
          break;
      }
      auto redirect = [](const char* path, int target) {
        int fd = open(path, O_WRONLY);
        if (fd < 0 || dup2(fd, target) < 0) _exit(123);
        close(fd);
      };
      switch (row.outTo) {
        case Out::Capture: dup2(outPipe[1], 1); break;
        case Out::DevNull: redirect("/dev/null", 1); break;
        case Out::DevFull: redirect("/dev/full", 1); break;
        case Out::ClosedPipe: {
          int p[2];
          if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(123);
          close(p[0]);  // nobody will ever read: every write fails with EPIPE
          close(p[1]);
          break;
        }
        case Out::Closed: close(1); break;
      }
      if (row.errTo == Err::Capture) dup2(errPipe[1], 2);
      else redirect("/dev/full", 2);
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
        if (fd >= 0) close(fd);
      if (row.stackKiB > 0) {
        rlimit lim{static_cast<rlim_t>(row.stackKiB) * 1024, static_cast<rlim_t>(row.stackKiB) * 1024};
        if (setrlimit(RLIMIT_STACK, &lim) != 0) _exit(124);
      }
      if (row.addressSpaceMiB > 0) {
        rlimit lim{static_cast<rlim_t>(row.addressSpaceMiB) << 20, static_cast<rlim_t>(row.addressSpaceMiB) << 20};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(124);
      }
      if (row.fileSizeLimit >= 0) {
        rlimit lim{static_cast<rlim_t>(row.fileSizeLimit), static_cast<rlim_t>(row.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG, like a full disk
      }
      signal(SIGPIPE, SIG_DFL);  // the compiler itself must cope with a closed pipe
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    if (inPipe[0] >= 0) close(inPipe[0]);
    std::vector<pollfd> fds;
    std::vector<std::string*> sinks;
    // The input goes in pieces of 1 to 13 bytes with a pause after each, so that the
    // compiler's reads end inside tokens and inside runs of white space.
    std::string feed;
    std::size_t fed = 0, piece = 0;
    if (inPipe[1] >= 0) {
      feed = readWhole(inputPath);
      fds.push_back({inPipe[1], POLLOUT, 0});
      sinks.push_back(nullptr);
    }
    if (outPipe[0] >= 0) {
      fds.push_back({outPipe[0], POLLIN, 0});
      sinks.push_back(&r.out);
    }
    if (errPipe[0] >= 0) {
      fds.push_back({errPipe[0], POLLIN, 0});
      sinks.push_back(&r.err);
    }
    const double deadline = start + row.timeoutSeconds;
    std::vector<char> buf(1 << 16);
    std::size_t open = fds.size();
    while (open > 0) {
      int left = static_cast<int>((deadline - now()) * 1000);
      if (left <= 0) {
        r.timedOut = true;
        break;
      }
      int n = poll(fds.data(), fds.size(), left);
      if (n <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd >= 0 && !sinks[i] && fds[i].revents) {
          const std::size_t n = std::min(feed.size() - fed, 1 + piece++ % 13);
          ssize_t w = n ? write(fds[i].fd, feed.data() + fed, n) : 0;
          if (w > 0) fed += static_cast<std::size_t>(w);
          if (w <= 0 || fed == feed.size()) {  // all sent, or the compiler stopped reading
            close(fds[i].fd);
            fds[i].fd = -1;
            --open;
          }
          usleep(1000);
          continue;
        }
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds[i].fd, buf.data(), buf.size());
        if (got > 0) {
          sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) close(f.fd);
    int st = 0;
    for (;;) {
      pid_t w = waitpid(pid, &st, r.timedOut ? 0 : WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (now() > deadline) {
        r.timedOut = true;
        kill(pid, SIGKILL);
      } else if (w == 0) {
        usleep(2000);
      }
    }
    r.seconds = now() - start;
    if (WIFEXITED(st)) {
      r.exited = true;
      r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      r.signal = WTERMSIG(st);
    }
    return r;
  }

  void fail(const std::string& what) { failures_.push_back(what); }

  void check(const Row& row, const std::string& input, const Result& r, const fs::path& dir,
             const std::map<std::string, std::string>& before) {
    if (r.timedOut) return fail("timed out after " + std::to_string(row.timeoutSeconds) + " s");
    if (!r.exited) {
      fail("killed by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + "); stderr: " + visible(r.err));
      return checkFiles(Files::Unchanged, {}, dir, before);  // what a crash left behind
    }
    if (r.status >= 120 && r.status != row.status)
      return fail("the test could not set up the child (exit " + std::to_string(r.status) + ")" +
                  (r.status == 120 ? ": cannot switch to user 65534" : ""));
    if (row.anyOutcome) return checkAnyOutcome(input, r, dir, before);
    if (row.anyExit) {
      if (r.status < 0 || r.status > 2) return fail("exit status " + std::to_string(r.status) + "; stderr: " + visible(r.err));
      if (!r.err.empty() && r.err.find('\n') != r.err.size() - 1) fail("standard error is not one line: " + visible(r.err));
      return checkFiles(r.status == 0 ? Files::Written : Files::Unchanged, {}, dir, before);
    }
    if (r.status != row.status)
      fail("exit status " + std::to_string(r.status) + ", expected " + std::to_string(row.status) +
           "; stderr: " + visible(r.err));

    if (row.errTo == Err::Capture) {
      if (!row.errContains.empty()) {
        if (r.err.find(row.errContains) == std::string::npos)
          fail("standard error does not mention " + row.errContains + ": " + visible(r.err));
      } else if (!row.errNames.empty() || row.errAnyLine) {
        const bool oneLine = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
        if (!oneLine) fail("standard error is not one line: " + visible(r.err));
        else if (!row.errNames.empty() && r.err.find(row.errNames) == std::string::npos)
          fail("standard error does not name " + row.errNames + ": " + visible(r.err));
      } else if (r.err != row.err) {
        fail("standard error: expected " + visible(row.err) + ", got " + visible(r.err));
      }
    }

    if (row.outTo == Out::Capture) {
      switch (row.listing) {
        case Listing::Exact:
          if (r.out != row.out) fail("standard output: " + firstDifference(row.out, r.out));
          break;
        case Listing::PrefixOfInput: {
          const std::string whole = listing(input);
          if (r.out.size() > whole.size() || whole.compare(0, r.out.size(), r.out) != 0)
            fail("standard output is not a prefix of the listing: " + firstDifference(whole, r.out));
          break;
        }
        case Listing::StartsWithInput: {
          const std::string whole = listing(input);
          if (r.out.compare(0, whole.size(), whole) != 0)
            fail("standard output does not start with the whole listing: " + firstDifference(whole, r.out));
          else if (r.out.compare(whole.size(), 3, "ast") != 0)
            fail("no dump after the listing: " + visible(r.out.substr(whole.size())));
          break;
        }
        case Listing::Ignore: break;
      }
    }

    checkFiles(row.files, row.contents, dir, before);
  }

  void checkAnyOutcome(const std::string& input, const Result& r, const fs::path& dir,
                       const std::map<std::string, std::string>& before) {
    const std::string whole = listing(input);
    if (r.status == 0) {
      if (!r.err.empty()) fail("accepted, yet standard error holds " + visible(r.err));
      if (r.out.compare(0, whole.size(), whole) != 0)
        fail("standard output does not start with the whole listing: " + firstDifference(whole, r.out));
      return checkFiles(Files::Written, {}, dir, before);
    }
    if (r.status != 1 && r.status != 2) fail("exit status " + std::to_string(r.status));
    if (!r.err.empty()) {
      const bool known = r.status == 2 ? r.err == kLongToken : r.err == kSyntaxError || r.err == kStackOverflow;
      if (!known) fail("unexpected standard error " + visible(r.err));
      if (r.out.size() > whole.size() || whole.compare(0, r.out.size(), r.out) != 0)
        fail("standard output is not a prefix of the listing: " + firstDifference(whole, r.out));
    } else if (r.status != 1 || r.out.empty() || r.out.back() != '\n') {
      fail("a semantic error must end standard output with its message line");
    }
    checkFiles(Files::Unchanged, {}, dir, before);
  }

  void checkFiles(Files files, const std::map<std::string, std::string>& contents, const fs::path& dir,
                  const std::map<std::string, std::string>& before) {
    if (files == Files::Unchanged) {
      const auto after = snapshot(dir);
      if (after != before) {
        std::string diff;
        for (const auto& [name, text] : after)
          if (!before.count(name)) diff += " new:" + name;
          else if (before.at(name) != text) diff += " changed:" + name;
        for (const auto& [name, text] : before)
          if (!after.count(name)) diff += " missing:" + name;
        fail("the directory changed although the run failed:" + diff);
      }
    } else {
      std::size_t n = 0;
      for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
      }
      bool all = true;
      for (const char* f : kFiles) all = all && fs::is_regular_file(dir / f);
      if (!all || n != 5) {
        fail("an accepted program must leave exactly the five files (" + std::to_string(n) + " entries)");
        return;
      }
      const bool data = fs::file_size(dir / "kodikas.dat") > 0;
      std::map<std::string, std::string> want = contents;
      want["arx.cod"] = data ? kArxData : kArx;
      want["coda.cod"] = data ? kCodaData : kCoda;
      want["telik.cod"] = kTelik;
      for (const auto& [name, text] : want) {
        const std::string got = readWhole(dir / name);
        if (got != text) fail(name + ": " + firstDifference(text, got));
      }
    }
  }

  std::string exe_;
  fs::path root_;
  std::string copy_;
  std::vector<std::string> failures_;
};

// ---- the table ---------------------------------------------------------------------------

std::string randomBytes(unsigned seed, std::size_t n, const std::function<bool(unsigned char)>& keep) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    unsigned char c = static_cast<unsigned char>(gen() & 0xFF);
    if (keep(c)) s += static_cast<char>(c);
  }
  return s;
}

std::string allBytes(bool descending, const std::function<bool(unsigned char)>& keep) {
  std::string s;
  for (int i = 0; i < 256; ++i) {
    unsigned char c = static_cast<unsigned char>(descending ? 255 - i : i);
    if (keep(c)) s += static_cast<char>(c);
  }
  return s;
}

// The first token of `input`: the longest lexeme that starts at its first byte that can
// start one.
std::string firstToken(const std::string& input) {
  auto at = [&](std::size_t i) -> unsigned char { return i < input.size() ? static_cast<unsigned char>(input[i]) : 0; };
  for (std::size_t i = 0; i < input.size(); ++i) {
    unsigned char c = at(i);
    if (!startsToken(c)) continue;
    std::size_t j = i + 1;
    if (isLetter(c)) {
      while (isLetter(at(j)) || isDigit(at(j))) ++j;
    } else if (isDigit(c)) {
      while (isDigit(at(j))) ++j;
    } else if ((c == '<' && (at(j) == '=' || at(j) == '>')) || ((c == '>' || c == '=') && at(j) == '=')) {
      ++j;
    }
    return input.substr(i, j - i);
  }
  return "";
}

// `count` null statements in blocks nested `fanout` wide, so that no statement sequence is
// longer than `fanout` and the dump stays small however many statements there are.
std::string nestedBlocks(int depth, int fanout) {
  if (depth == 0) return ";";
  std::string inner = nestedBlocks(depth - 1, fanout);
  std::string s = "{";
  for (int i = 0; i < fanout; ++i) s += inner;
  return s + "}";
}

Row make(std::string group, std::string name, std::function<std::string()> input) {
  Row r;
  r.group = std::move(group);
  r.name = std::move(name);
  r.input = std::move(input);
  return r;
}

std::map<std::string, std::string> emptyProgramFiles() { return {{"kodikas.dat", ""}, {"kodikas.cod", ""}}; }

std::vector<Row> table() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  auto any = [](unsigned char) { return true; };
  const std::string a80 = letters(80, 'A'), b80 = letters(80, 'b');
  const std::string d81 = digits(81);

  // --- inputs: noise and every byte value ---
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    // Noise whose first token is not "{" ends the parse at that token. Any other noise is
    // held to what holds for every input: a status of 0, 1 or 2 with its message, a listing
    // that echoes the input, and no file unless the program was accepted.
    Row r = make("inputs", "random_bytes_seed_" + std::to_string(seed), [seed, any] { return randomBytes(seed, 65536, any); });
    const std::string in = r.input();
    const std::string first = firstToken(in);
    if (first.empty() || first == "{" || first.size() > 80) {
      r.anyOutcome = true;
    } else {
      r.status = 1;
      r.err = kSyntaxError;
      r.out = listing(in.substr(0, in.find(first) + first.size()));
    }
    add(r);
  }
  {
    Row r = make("inputs", "random_bytes_that_start_no_token", [] { return randomBytes(7, 65536, [](unsigned char c) { return !startsToken(c); }); });
    r.out = listing(r.input()) + kEmptyProgramDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "random_bytes_inside_a_block", [] {
            return "{" + randomBytes(8, 65536, [](unsigned char c) { return !startsToken(c); }) + "}";
          });
    r.out = listing(r.input()) + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "nul_bytes_only", [] { return std::string(4096, '\0'); });
    r.out = repeat(unknown(0), 4096) + kEmptyProgramDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "nul_bytes_around_tokens", [] { return std::string("\0{\0}\0", 5); });
    r.out = unknown(0) + "{" + unknown(0) + "}" + unknown(0) + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "nul_byte_splits_a_name", [] { return std::string("{ int a\0b; }", 12); });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = "{ int a" + unknown(0) + "b";
    add(r);
  }
  {
    // 0x00-0x24 are white space or unknown; "%" is the first token and cannot start a program.
    Row r = make("inputs", "every_byte_ascending", [any] { return allBytes(false, any); });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = listing(allBytes(false, any).substr(0, 0x26));
    add(r);
  }
  {
    // 0xFF down to 0x7E are unknown; "}" is the first token.
    Row r = make("inputs", "every_byte_descending", [any] { return allBytes(true, any); });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = listing(allBytes(true, any).substr(0, 0xFF - 0x7D + 1));
    add(r);
  }
  {
    Row r = make("inputs", "every_byte_that_starts_no_token", [] { return allBytes(false, [](unsigned char c) { return !startsToken(c); }); });
    r.out = listing(r.input()) + kEmptyProgramDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "every_byte_that_starts_no_token_in_a_block", [] {
            return "{" + allBytes(true, [](unsigned char c) { return !startsToken(c); }) + "}";
          });
    r.out = listing(r.input()) + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("inputs", "no_final_newline_after_a_program", [] { return std::string("{ int a; print(a); }"); });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", kPrintA}};
    add(r);
  }
  {
    // The identifier's action runs as soon as it has been read, so the message follows it.
    Row r = make("inputs", "semantic_error_keeps_earlier_files", [] { return std::string("{ x = 1; }\n"); });
    r.status = 1;
    r.out = "{ xIdentifier not declared\n";
    add(r);
  }
  {
    Row r = make("inputs", "operators_of_two_characters", [] {
      return std::string("{ int ab, cd;\n ab = cd >= 1 <= 2 == 3 <> 4 > 5 < 6;\n cd = ab==cd<=ab>=cd<>ab; print(ab); }\n");
    });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_ab sword ? \n_cd sword ? \n"}};
    add(r);
  }
  {
    Row r = make("inputs", "no_final_newline_inside_a_name", [] { return std::string("{ int abc"); });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = "{ int abc";
    add(r);
  }
  {
    Row r = make("inputs", "no_final_newline_after_an_unknown_byte", [] { return std::string("{ }#"); });
    r.out = "{ }" + unknown('#') + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }

  // --- limits: token lengths, the parser stack, the semantic stack ---
  {
    Row r = make("limits", "name_of_80_characters", [a80] { return "{ int " + a80 + ";\n" + a80 + " = 1;\n}\n"; });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_" + a80.substr(0, 32) + " sword ? \n"}};
    add(r);
  }
  {
    Row r = make("limits", "constant_of_80_characters", [] { return "{ int a;\na = " + digits(80) + ";\nprint(a);\n}\n"; });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}};
    add(r);
  }
  {
    Row r = make("limits", "name_of_81_characters", [] { return "{ int " + letters(81) + "; }\n"; });
    r.status = 2;
    r.err = kLongToken;
    r.out = "{ int ";
    add(r);
  }
  {
    Row r = make("limits", "constant_of_81_characters", [d81] { return "{ int a; a = " + d81 + "; }\n"; });
    r.status = 2;
    r.err = kLongToken;
    r.out = "{ int a; a = ";
    add(r);
  }
  {
    Row r = make("limits", "name_of_81_letters_and_digits_first", [] {
            std::string s = "x";
            for (int i = 0; i < 80; ++i) s += static_cast<char>(i % 2 ? 'q' : '7');
            return s;
          });
    r.status = 2;
    r.err = kLongToken;
    r.out = "";
    add(r);
  }
  {
    Row r = make("limits", "constant_of_81_at_end_without_newline", [d81] { return "{ " + d81; });
    r.status = 2;
    r.err = kLongToken;
    r.out = "{ ";
    add(r);
  }
  {
    Row r = make("limits", "name_of_a_million_letters", [] { return "{ int a;\n" + letters(1000000); });
    r.status = 2;
    r.err = kLongToken;
    r.out = "{ int a;\n";
    add(r);
  }
  {
    Row r = make("limits", "names_of_80_split_by_an_unknown_byte", [a80, b80] { return "{ int " + a80 + "_" + b80 + "; }"; });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = "{ int " + a80 + unknown('_') + b80;
    add(r);
  }
  {
    Row r = make("limits", "parentheses_594_deep", [] { return "{" + std::string(594, '(') + "1" + std::string(594, ')') + ";}\n"; });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", ""}, {"kodikas.cod", ""}};
    r.stackKiB = 512;
    add(r);
  }
  {
    // The 600th entry would be pushed when the first ")" is shifted.
    Row r = make("limits", "parentheses_595_deep", [] { return "{" + std::string(595, '(') + "1" + std::string(595, ')') + ";}\n"; });
    r.status = 1;
    r.err = kStackOverflow;
    r.out = "{" + std::string(595, '(') + "1)";
    add(r);
  }
  {
    // Each block holds "{" and its statement sequence: 4 + 2 * 297 entries, and the
    // innermost "}" makes 599.
    Row r = make("limits", "blocks_297_deep", [] { return "{" + std::string(297, '{') + std::string(298, '}'); });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", ""}, {"kodikas.cod", ""}};
    r.stackKiB = 512;
    add(r);
  }
  {
    Row r = make("limits", "blocks_298_deep", [] { return "{" + std::string(298, '{') + std::string(299, '}'); });
    r.status = 1;
    r.err = kStackOverflow;
    r.out = "{" + std::string(298, '{') + "}";
    add(r);
  }
  {
    Row r = make("limits", "blocks_opened_without_end", [] { return std::string(100000, '{'); });
    r.status = 1;
    r.err = kStackOverflow;
    r.out = std::string(300, '{');
    add(r);
  }
  {
    // About 250 entries on the semantic stack while the assignment is parsed.
    Row r = make("limits", "semantic_stack_250_nested_blocks", [] {
            return "{ int x;\n" + std::string(250, '{') + " x = 1; " + std::string(250, '}') + "\n}\n";
          });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_x sword ? \n"}, {"kodikas.cod", instr("mov _x,1")}};
    add(r);
  }
  {
    Row r = make("limits", "semantic_stack_250_chained_assignments", [] { return "{ int a; " + repeat("a = ", 250) + "1; }\n"; });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}};
    add(r);
  }
  {
    Row r = make("limits", "semantic_stack_150_pending_left_operands", [] {
            return "{ int a; print(" + repeat("a + (", 150) + "a" + std::string(150, ')') + "); }\n";
          });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}};
    add(r);
  }

  // --- large: giants under a small stack; their dumps are gigabytes, so stdout is /dev/null ---
  {
    const int n = 20000;
    // a + a is mov ax,_a; add ax,_a; each further term pushes the sum as a left operand and
    // pops it back (the window drops the pair) before add ax,_a.
    Row r = make("large", "expression_of_20000_variable_terms", [n] {
            std::string s = "{ int a;\nprint(a";
            for (int i = 1; i < n; ++i) s += i % 32 ? "+a" : "\n+a";
            return s + ");\n}\n";
          });
    r.outTo = Out::DevNull;
    r.stackKiB = 512;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"},
                  {"kodikas.cod", instr("mov ax,_a") + repeat(instr("add ax,_a"), n - 1) + instr("push ax") +
                                      instr("push 10") + instr("call _PrintInt") + instr("add sp,4")}};
    add(r);
  }
  {
    const int n = 20000;
    Row r = make("large", "expression_of_20000_constant_terms", [n] {
            std::string s = "{ print(1";
            for (int i = 1; i < n; ++i) s += i % 32 ? "+1" : "\n+1";
            return s + "); }\n";
          });
    r.outTo = Out::DevNull;
    r.stackKiB = 512;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", ""},
                  {"kodikas.cod", instr("mov ax," + std::to_string(n)) + instr("push ax") + instr("push 10") +
                                      instr("call _PrintInt") + instr("add sp,4")}};
    add(r);
  }
  {
    const int n = 20000;
    Row r = make("large", "flat_program_of_20000_statements", [n] { return "{ int a;\n" + repeat("print(a);\n", n) + "}\n"; });
    r.outTo = Out::DevNull;
    r.stackKiB = 512;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", repeat(kPrintA, n)}};
    add(r);
  }
  {
    // 10^6 statements, ten to a block, blocks six deep.
    Row r = make("large", "million_statements_in_nested_blocks", [] { return "{" + nestedBlocks(6, 10) + "}\n"; });
    r.outTo = Out::DevNull;
    r.stackKiB = 512;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", ""}, {"kodikas.cod", repeat(instr("nop"), 1000000)}};
    add(r);
  }
  // A large file is read and scanned ahead of the parser; whatever ends the run or shows in
  // the listing must still come at its place, here well past the first blocks read.
  const auto lead = [] { return "{ int a;\n" + repeat("a = a + 1;\n", 150000); };
  {
    Row r = make("large", "unknown_bytes_then_a_syntax_error_far_into_a_file", [lead] {
            return lead() + "a = a @ + 1;\na = a " + std::string(1, '\0') + "+ 1;\n" + repeat("print(a);\n", 100000) +
                   "a = ;\n}\n";
          });
    r.status = 1;
    r.err = kSyntaxError;
    const std::string in = r.input();
    r.out = listing(in.substr(0, in.rfind(';') + 1));
    add(r);
  }
  {
    Row r = make("large", "name_of_81_far_into_a_file", [lead] { return lead() + "a = " + letters(81) + ";\n}\n"; });
    r.status = 2;
    r.err = kLongToken;
    r.out = lead() + "a = ";
    add(r);
  }
  {
    Row r = make("large", "blank_run_of_3_MiB_then_a_syntax_error", [lead] {
            return lead() + std::string(3 << 20, ' ') + "\n\t\n" + "a = ;\n}\n";
          });
    r.status = 1;
    r.err = kSyntaxError;
    r.out = lead() + std::string(3 << 20, ' ') + "\n\t\n" + "a = ;";
    add(r);
  }
  {
    // The name's action runs before "=" is read: the listing ends with it.
    Row r = make("large", "undeclared_name_far_into_a_file", [lead] { return lead() + "b = 1;\n}\n"; });
    r.status = 1;
    r.out = lead() + "bIdentifier not declared\n";
    add(r);
  }
  {
    Row r = make("large", "white_space_run_of_8_MiB", [] {
            const std::string cycle = " \t\r\f\n   \n\n";
            return "{" + repeat(cycle, (8 << 20) / cycle.size()) + "}";
          });
    r.out = r.input() + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("large", "newlines_only_8_MiB", [] { return std::string(8 << 20, '\n'); });
    r.out = r.input() + kEmptyProgramDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }
  {
    Row r = make("large", "white_space_of_8_MiB_then_a_long_name", [] { return "{" + std::string(8 << 20, ' ') + letters(81); });
    r.status = 2;
    r.err = kLongToken;
    r.out = "{" + std::string(8 << 20, ' ');
    add(r);
  }
  {
    Row r = make("large", "unknown_bytes_1_MiB", [] { return "{" + std::string(1 << 20, '#') + "}"; });
    r.out = "{" + repeat(unknown('#'), 1 << 20) + "}" + kEmptyBlockDump;
    r.files = Files::Written;
    r.contents = emptyProgramFiles();
    add(r);
  }

  // --- memory: however little there is, the run ends with a status and keeps the no-loss rule ---
  // The address-space limits sweep the range in which the parse, the dump or the generator
  // runs out; the sanitizers reserve far more address space than any of these, so the group
  // is left out of the sanitizer build.
  for (int mib = 6; mib <= 48; mib += 2) {
    Row r = make("memory", "expression_of_20000_terms_in_" + std::to_string(mib) + "_MiB", [] {
      return "{ int a;\nprint(a" + repeat("+a", 19999) + ");\n}\n";
    });
    r.anyExit = true;
    r.addressSpaceMiB = mib;
    r.outTo = Out::DevNull;
    add(r);
    Row f = make("memory", "flat_program_of_20000_statements_in_" + std::to_string(mib) + "_MiB", [] {
      return "{ int a;\n" + repeat("print(a);\n", 20000) + "}\n";
    });
    f.anyExit = true;
    f.addressSpaceMiB = mib;
    f.outTo = Out::DevNull;
    add(f);
  }

  // --- streams ---
  {
    Row r = make("streams", "standard_input_closed", {});
    r.in = In::Closed;
    r.status = 2;
    r.err = kReadFailed;
    r.out = "";
    add(r);
  }
  {
    Row r = make("streams", "standard_input_a_directory", {});
    r.in = In::Directory;
    r.status = 2;
    r.err = kReadFailed;
    r.out = "";
    add(r);
  }
  const std::string small = "{ int a; print(a); }\n";
  const std::string bigListing = "{ int a;\n" + repeat("print(a);\n", 20000) + "}\n";
  for (Out o : {Out::DevFull, Out::ClosedPipe, Out::Closed}) {
    const std::string where = o == Out::DevFull ? "dev_full" : o == Out::ClosedPipe ? "closed_pipe" : "closed";
    for (int big = 0; big < 2; ++big) {
      const std::string text = big ? bigListing : small;
      // The listing cannot be written: one line on standard error names the stream, the
      // status is 1, and the earlier files stay as they were.
      Row r = make("streams", "standard_output_" + where + (big ? "_long_listing" : "_short_program"), [text] { return text; });
      r.outTo = o;
      r.status = 1;
      r.errNames = "standard output";
      add(r);
    }
  }
  {
    Row r = make("streams", "standard_output_dev_full_and_a_syntax_error", [] { return std::string("{ int a; a = ; }"); });
    r.outTo = Out::DevFull;
    r.status = 1;
    r.errContains = "standard output";  // the syntax error may be told too
    add(r);
  }
  {
    Row r = make("streams", "standard_error_dev_full_and_a_syntax_error", [] { return std::string("{ int a; a = ; }"); });
    r.errTo = Err::DevFull;
    r.status = 1;
    r.out = "{ int a; a = ;";
    add(r);
  }
  {
    Row r = make("streams", "standard_error_dev_full_and_a_program", [small] { return small; });
    r.errTo = Err::DevFull;
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", kPrintA}};
    add(r);
  }

  // --- files: what cannot be written is reported, and the earlier files survive ---
  auto fileRow = [&](std::string name, Perm perm, std::string permFile) {
    Row r = make("files", std::move(name), [small] { return small; });
    r.perm = perm;
    r.permFile = std::move(permFile);
    r.status = 1;
    r.errNames = r.permFile.empty() ? ".cod" : r.permFile;
    r.listing = Listing::StartsWithInput;
    return r;
  };
  {
    Row r = fileRow("read_only_working_directory", Perm::ReadOnlyDir, "");
    r.errNames = "";
    r.errAnyLine = true;
    add(r);
  }
  {
    Row r = fileRow("read_only_empty_working_directory", Perm::ReadOnlyEmptyDir, "");
    r.errNames = "";
    r.errAnyLine = true;
    add(r);
  }
  for (const char* f : kFiles) add(fileRow(std::string("read_only_") + f, Perm::ReadOnlyFile, f));
  {
    Row r = make("files", "output_name_taken_by_a_directory", [small] { return small; });
    r.outputNameIsDirectory = true;
    r.status = 1;
    r.errNames = "kodikas.cod";
    r.listing = Listing::StartsWithInput;
    add(r);
  }
  {
    // A file cannot grow past 4 KiB, as on a full disk; kodikas.cod needs about 200 KiB.
    Row r = make("files", "output_file_cannot_grow", [] { return "{ int a;\n" + repeat("print(a);\n", 4000) + "}\n"; });
    r.fileSizeLimit = 4096;
    r.status = 1;
    r.errNames = "kodikas.cod";
    r.outTo = Out::DevNull;
    add(r);
  }
  {
    Row r = make("files", "earlier_files_replaced_by_a_run", [small] { return small; });
    r.listing = Listing::StartsWithInput;
    r.files = Files::Written;
    r.contents = {{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", kPrintA}};
    add(r);
  }

  // The same inputs through a pipe that delivers them piecemeal: the results must not change.
  for (const char* name : {"nul_bytes_around_tokens", "every_byte_that_starts_no_token_in_a_block",
                           "no_final_newline_after_a_program", "name_of_80_characters", "name_of_81_characters",
                           "names_of_80_split_by_an_unknown_byte", "operators_of_two_characters"}) {
    for (const Row& r : std::vector<Row>(rows)) {
      if (r.name != name) continue;
      Row t = r;
      t.group = "streams";
      t.name = r.name + "_trickled";
      t.in = In::Trickle;
      rows.push_back(t);
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a compiler that stops reading must not end the test
  if (argc != 3) {
    std::cerr << "usage: hostile_test I16C GROUP\n";
    return 2;
  }
  const std::string group = argv[2];
#ifdef I16C_SANITIZE
  if (group == "memory") {
    std::printf("the memory rows are skipped in the sanitizer build\n");
    return 0;
  }
#endif
  std::vector<Row> rows = table();
  Harness h(fs::absolute(argv[1]).string());
  int ran = 0, failed = 0;
  for (const Row& row : rows) {
    if (group != "all" && row.group != group) continue;
    ++ran;
    if (!h.run(row)) ++failed;
  }
  if (ran == 0) {
    std::cerr << "no rows in group " << group << "\n";
    return 2;
  }
  std::printf("%d of %d rows passed%s\n", ran - failed, ran,
              geteuid() == 0 ? " (permission rows ran as user 65534)" : "");
  return failed ? 1 : 0;
}
