// Runs one command and reports its wall time and peak memory, taken from wait4() so no
// /usr/bin/time is needed.
//
//   bench_measure [-i IN] [-o OUT|-c] [-d DIR] -- COMMAND ARGS...
//
// -i: standard input from IN; -o: standard output to OUT; -c: standard output into a pipe whose
// bytes are counted (and dropped); -d: working directory. Standard error is inherited.
// Prints one line: "wall=S user=S sys=S maxrss_kib=KIB status=EXIT out_bytes=BYTES".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_measure [-i IN] [-o OUT|-c] [-d DIR] -- COMMAND ARGS...\n");
  std::exit(2);
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* dir = nullptr;
  bool count = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc && a != "-c") usage();
    if (a == "-i")
      in = argv[++i];
    else if (a == "-o")
      out = argv[++i];
    else if (a == "-d")
      dir = argv[++i];
    else if (a == "-c")
      count = true;
    else
      usage();
  }
  if (i >= argc) usage();
  char** cmd = argv + i;

  int pipefd[2] = {-1, -1};
  if (count && pipe(pipefd) != 0) die("pipe");

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (in) {
      int fd = open(in, O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) die(in);
      close(fd);
    }
    if (out) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) die(out);
      close(fd);
    }
    if (count) {
      if (dup2(pipefd[1], 1) < 0) die("dup2");
      close(pipefd[0]);
      close(pipefd[1]);
    }
    // A relative command path means relative to where we were started, not to DIR.
    char resolved[PATH_MAX];
    if (dir && std::strchr(cmd[0], '/') && cmd[0][0] != '/' && realpath(cmd[0], resolved))
      cmd[0] = resolved;
    if (dir && chdir(dir) != 0) die(dir);
    execvp(cmd[0], cmd);
    std::perror(cmd[0]);
    _exit(127);
  }

  unsigned long long outBytes = 0;
  if (count) {
    close(pipefd[1]);
    static char buf[1 << 20];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) {
        outBytes += static_cast<unsigned long long>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        die("read");
      }
    }
    close(pipefd[0]);
  }

  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) die("wait4");
  auto end = std::chrono::steady_clock::now();
  double wall = std::chrono::duration<double>(end - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
  };
  std::printf("wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld status=%d out_bytes=%llu\n", wall,
              seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss, code, outBytes);
  return 0;
}
