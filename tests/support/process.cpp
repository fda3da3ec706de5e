/*
 * Runs a program as a child process with the given arguments, environment, streams and limits, and
 * collects its output and the way it ended. run builds the argument arrays and pipes and forks;
 * the child redirects its streams, sets its limits and calls execve. The parent feeds and drains
 * the pipes in a single poll loop, since serving them one after another could leave both sides
 * waiting on a full pipe. It then reaps the child and looks in the report pipe for a set-up step
 * that failed.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace support {

namespace {

double now() {
  // A monotonic clock, so setting the system time moves neither the deadline nor the measured
  // duration.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The steps of the child's set-up, reported back through a pipe when one fails.
enum Step : int { kSwitchUser = 1, kChdir, kStdin, kStdout, kStderr, kLimit, kExec };

const char* stepName(int step) {
  switch (step) {
    case kSwitchUser: return "switching user";
    case kChdir: return "changing directory";
    case kStdin: return "opening standard input";
    case kStdout: return "opening standard output";
    case kStderr: return "opening standard error";
    case kLimit: return "setting a resource limit";
    case kExec: return "exec";
  }
  return "setting up";
}

struct Pipe {
  int r = -1, w = -1;
  bool open(int flags = 0) {
    int p[2];
    if (pipe2(p, flags) != 0) return false;
    r = p[0];
    w = p[1];
    return true;
  }
  // Each end goes back to -1, so a second call, or one on a pipe that was not opened, does
  // nothing.
  void close() {
    for (int* fd : {&r, &w})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }
};

// Only async-signal-safe calls from here on: the child of fork.
[[noreturn]] void childFails(int report, int step) {
  // errno is saved before write can change it.
  const int what[2] = {step, errno};
  ssize_t ignored = write(report, what, sizeof what);
  (void)ignored;
  // Not exit, which would run the parent's exit handlers and flush its copied stdio buffers a
  // second time.
  _exit(127);
}

void setLimit(int report, int resource, rlim_t value) {
  // Soft and hard limit are both set, so an unprivileged program cannot raise its limit again.
  rlimit lim{value, value};
  if (setrlimit(resource, &lim) != 0) childFails(report, kLimit);
}

void redirect(int report, const Output& o, const Pipe& capture, int target, int step) {
  switch (o.to) {
    case Output::To::Capture:
      if (dup2(capture.w, target) < 0) childFails(report, step);
      break;
    case Output::To::File: {
      int fd = open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, target) < 0) childFails(report, step);
      close(fd);
      break;
    }
    // The pipe is made in the child and its read end closed at once, so a write by the program
    // raises SIGPIPE, or fails with EPIPE if the program ignores that signal.
    case Output::To::UnreadPipe: {
      int p[2];
      if (pipe(p) != 0 || dup2(p[1], target) < 0) childFails(report, step);
      close(p[0]);
      close(p[1]);
      break;
    }
    case Output::To::Closed: close(target); break;
  }
}

}  // namespace

RunResult run(const std::string& program, const RunOptions& opt) {
  RunResult r;
  const bool feed = opt.in.from == Input::From::Bytes;
  if (feed) signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test

  // Everything the child needs is built before the fork.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), opt.args.begin(), opt.args.end());
  // These pointers lead into argStore, which must not grow or change once they are taken; envp
  // depends on envStore in the same way.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(opt.env.begin(), opt.env.end(), [&](const std::string& v) {
      return v.substr(0, v.find('=')) == name;
    });
    if (!replaced) envStore.push_back(entry);
  }
  // An entry without '=' only removes: "HOME" keeps the inherited HOME out in the loop above and
  // is not added here.
  for (const std::string& v : opt.env)
    if (v.find('=') != std::string::npos) envStore.push_back(v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err, report;
  auto fail = [&](const char* what) {
    // The message is built before the pipes are closed, as closing may change errno.
    r.failure = std::string(what) + ": " + std::strerror(errno);
    for (Pipe* p : {&in, &out, &err, &report}) p->close();
    return r;
  };
  if (feed && !in.open()) return fail("pipe");
  if (opt.out.to == Output::To::Capture && !out.open()) return fail("pipe");
  if (opt.err.to == Output::To::Capture && !err.open()) return fail("pipe");
  // A successful execve closes the child's write end, so the program does not inherit it and the
  // parent finds the pipe empty.
  if (!report.open(O_CLOEXEC)) return fail("pipe");

  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    const int rep = report.w;
    // Groups change before the user, because after setuid the right to change them is gone. All
    // this precedes chdir and the opening of files, so those are checked against the new user's
    // permissions.
    if (opt.runAs &&
        (setgroups(0, nullptr) != 0 || setgid(*opt.runAs) != 0 || setuid(*opt.runAs) != 0))
      childFails(rep, kSwitchUser);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) childFails(rep, kChdir);
    switch (opt.in.from) {
      case Input::From::File: {
        int fd = open(opt.in.path.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) childFails(rep, kStdin);
        close(fd);
        break;
      }
      case Input::From::Bytes:
        if (dup2(in.r, 0) < 0) childFails(rep, kStdin);
        break;
      case Input::From::Closed: close(0); break;
    }
    redirect(rep, opt.out, out, 1, kStdout);
    redirect(rep, opt.err, err, 2, kStderr);
    // A write end of the input pipe left open here would keep the program from ever seeing end of
    // file. Numbers up to 2 are spared, since they may be the standard streams by now.
    for (int fd : {in.r, in.w, out.r, out.w, err.r, err.w})
      if (fd > 2) close(fd);
    // The shifts turn the units into bytes: 512 KiB becomes 512 << 10 = 524288.
    if (opt.stackKiB > 0) setLimit(rep, RLIMIT_STACK, static_cast<rlim_t>(opt.stackKiB) << 10);
    if (opt.addressSpaceMiB > 0)
      setLimit(rep, RLIMIT_AS, static_cast<rlim_t>(opt.addressSpaceMiB) << 20);
    if (opt.fileSizeLimit >= 0) {
      setLimit(rep, RLIMIT_FSIZE, static_cast<rlim_t>(opt.fileSizeLimit));
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG, as on a full disk
    }
    // Ignored signals stay ignored across execve, and the parent ignores SIGPIPE when it feeds
    // input, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    childFails(rep, kExec);
  }

  ::close(report.w);
  // While the parent held this end, the read of the report at the bottom would wait forever when
  // no step had failed.
  report.w = -1;
  if (in.r >= 0) {
    ::close(in.r);
    in.r = -1;
    // A write larger than the free space in the pipe then sends a part and returns, so the loop
    // can go on draining the child's output.
    fcntl(in.w, F_SETFL, O_NONBLOCK);
  }
  if (out.w >= 0) {
    ::close(out.w);
    out.w = -1;
  }
  if (err.w >= 0) {
    ::close(err.w);
    err.w = -1;
  }

  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;  // nullptr for standard input
  if (in.w >= 0) {
    fds.push_back({in.w, POLLOUT, 0});
    sinks.push_back(nullptr);
  }
  if (out.r >= 0) {
    fds.push_back({out.r, POLLIN, 0});
    sinks.push_back(&r.out);
  }
  if (err.r >= 0) {
    fds.push_back({err.r, POLLIN, 0});
    sinks.push_back(&r.err);
  }
  const std::string& feedBytes = opt.in.bytes;
  std::size_t fed = 0, piece = 0;
  const double deadline = start + opt.timeoutSeconds;
  std::vector<char> buf(1 << 16);
  std::size_t open = fds.size();
  // With nothing to send, the child gets end of file at once. Standard input was added first, so
  // it is fds[0]. poll skips an entry whose fd is -1, which retires a stream without shifting the
  // indices that fds and sinks share.
  if (in.w >= 0 && feedBytes.empty()) {
    ::close(in.w);
    fds[0].fd = -1;
    --open;
  }
  while (open > 0) {
    const int left = static_cast<int>((deadline - now()) * 1000);
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    // A timeout or an interrupted call goes round again, where the deadline is checked.
    if (poll(fds.data(), fds.size(), left) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      if (!sinks[i]) {
        // A trickle makes the child's reads end inside tokens and inside runs of white space.
        const std::size_t n =
            std::min(feedBytes.size() - fed, opt.in.trickle ? 1 + piece++ % 13 : buf.size());
        // With trickle the pieces grow from 1 to 13 bytes and start again at 1. What a short write
        // leaves over goes out in a later round, since fed advances only by w.
        const ssize_t w = write(fds[i].fd, feedBytes.data() + fed, n);
        if (w > 0) fed += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == feedBytes.size()) {
          // All sent, or the child stopped reading.
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
        if (opt.in.trickle) usleep(1000);
        continue;
      }
      const ssize_t got = read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  int st = 0;
  if (r.timedOut) kill(pid, SIGKILL);
  // A child can close its streams and run on, so the deadline still counts here: the child is
  // polled every 2 ms until then, and after SIGKILL the wait blocks.
  for (;;) {
    const pid_t w = waitpid(pid, &st, r.timedOut ? 0 : WNOHANG);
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

  int what[2];
  // Only a complete pair of step and errno counts as a report; end of file leaves failure empty.
  if (read(report.r, what, sizeof what) == static_cast<ssize_t>(sizeof what))
    r.failure = std::string(stepName(what[0])) + ": " + std::strerror(what[1]);
  ::close(report.r);
  return r;
}

std::string describe(const RunResult& r) {
  // The order matters: a child whose set-up failed also exits with status 127, and one stopped at
  // the deadline normally shows as killed by a signal, so the real cause is tested first.
  if (!r.failure.empty()) return "could not run: " + r.failure;
  if (r.timedOut) return "timed out after " + std::to_string(static_cast<int>(r.seconds)) + " s";
  if (!r.exited)
    return "killed by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")";
  return "exit status " + std::to_string(r.status);
}

}  // namespace support
