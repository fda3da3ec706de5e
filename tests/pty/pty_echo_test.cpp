// pty_echo_test <i16c-binary>
//
// Types a program into the compiler through a pseudo-terminal one line at a time and checks
// that each line's tokens are echoed before the next line is typed: on a terminal the scanner
// must not wait for more input than the current line. The white space that ends a line is one
// lexeme with whatever follows, so it is echoed only once the next line arrives. The shared
// process runner cannot give the compiler a terminal, so this test starts it itself.
#include <pty.h>

#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/text.h"

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string visible(const std::string& s) {
  return support::visible(s, s.size());
}

int master = -1;
std::string output;  // everything read from the pty so far
bool childGone = false;

// Reads what is available within `seconds`; returns early once `output` holds `want` bytes.
void readFor(double seconds, size_t want) {
  double deadline = now() + seconds;
  while (!childGone && output.size() < want) {
    int left = static_cast<int>((deadline - now()) * 1000);
    if (left <= 0) return;
    pollfd p{master, POLLIN, 0};
    int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    char buf[4096];
    ssize_t got = read(master, buf, sizeof buf);
    if (got > 0)
      output.append(buf, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR)
      continue;
    else
      childGone = true;  // EIO once the slave side is closed
  }
}

void typeText(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(master, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::cerr << "FAIL: cannot write to the pty: " << std::strerror(errno) << "\n";
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pty_echo_test <i16c-binary>\n";
    return 2;
  }
  char exe[PATH_MAX];
  if (!realpath(argv[1], exe)) {
    std::cerr << "cannot find compiler " << argv[1] << "\n";
    return 1;
  }
  support::TempDir tmp("i16c-pty");
  if (!tmp.ok()) {
    std::cerr << "cannot create a temporary directory\n";
    return 1;
  }
  const std::string dir = tmp.path();

  // Canonical input with the terminal's own echo off, and no output processing, so that what
  // the master reads is exactly the compiler's listing. forkpty applies this to the slave
  // before the child starts, so no typed byte can be echoed by the terminal itself.
  termios tio{};
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_cflag = CS8 | CREAD | CLOCAL;
  tio.c_lflag = ICANON;
  tio.c_cc[VEOF] = 4;  // Ctrl-D
  tio.c_cc[VEOL] = 0;
  tio.c_cc[VERASE] = 0x7f;
  tio.c_cc[VKILL] = 0x15;
  tio.c_cc[VINTR] = 3;
  tio.c_cc[VQUIT] = 0x1c;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B38400);
  cfsetospeed(&tio, B38400);

  pid_t pid = forkpty(&master, nullptr, &tio, nullptr);
  if (pid < 0) {
    std::cerr << "forkpty failed: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (pid == 0) {
    termios t{};
    if (tcgetattr(0, &t) == 0) {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(0, TCSANOW, &t);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(exe, exe, static_cast<char*>(nullptr));
    _exit(127);
  }

  // Each typed line, and the listing that must have appeared once it has been typed.
  struct Step {
    std::string typed;
    std::string echoed;
  };
  const std::vector<Step> steps = {
      {"{ int a;\n", "{ int a;"},
      {"read(a);\n", "{ int a;\nread(a);"},
      {"print(a);\n", "{ int a;\nread(a);\nprint(a);"},
      {"}\n", "{ int a;\nread(a);\nprint(a);\n}"},
  };
  int failures = 0;
  for (size_t i = 0; i < steps.size() && failures == 0; ++i) {
    typeText(steps[i].typed);
    readFor(5.0, steps[i].echoed.size());
    // A moment more: nothing beyond the line's tokens may appear while the compiler waits.
    if (output == steps[i].echoed) readFor(0.2, steps[i].echoed.size() + 1);
    if (output != steps[i].echoed) {
      std::cerr << "FAIL: after typing line " << i + 1 << " and waiting, the pty shows \""
                << visible(output) << "\", expected \"" << visible(steps[i].echoed)
                << "\" before the next line is typed\n";
      ++failures;
    }
  }

  int status = -1;
  if (failures == 0) {
    typeText("\x04");  // end of input at the start of a line
    const std::string full =
        "{ int a;\nread(a);\nprint(a);\n}\n"
        "astProgram\n"
        "   astDeclSeq\n"
        "      astEmptyDeclSeq\n"
        "      astDecl\n"
        "         INT\n"
        "         astVarDcltr\n"
        "   astStmtSeq\n"
        "      astStmtSeq\n"
        "         astEmptyStmtSeq\n"
        "         astReadStmt\n"
        "            astId=a\n"
        "      astPrintStmt\n"
        "         astId=a\n";
    readFor(5.0, SIZE_MAX);
    if (output != full) {
      std::cerr << "FAIL: after end of input the pty shows \"" << visible(output)
                << "\", expected \"" << visible(full) << "\"\n";
      ++failures;
    }
  }
  // Give the child a bounded time to finish, then make sure it is gone. After a failure it
  // never got its end of input, so it is simply stopped.
  if (failures != 0) kill(pid, SIGKILL);
  double deadline = now() + 5.0;
  int st = 0;
  pid_t w = 0;
  while ((w = waitpid(pid, &st, WNOHANG)) == 0 && now() < deadline) usleep(10000);
  if (w == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    if (failures == 0) std::cerr << "FAIL: the compiler did not end after end of input\n";
    ++failures;
  } else if (WIFEXITED(st)) {
    status = WEXITSTATUS(st);
  }
  if (failures == 0 && status != 0) {
    std::cerr << "FAIL: exit status " << status << ", expected 0\n";
    ++failures;
  }
  if (failures == 0 && !std::filesystem::exists(dir + "/kodikas.cod")) {
    std::cerr << "FAIL: kodikas.cod was not written\n";
    ++failures;
  }
  close(master);
  if (failures == 0) std::cout << "ok\n";
  return failures == 0 ? 0 : 1;
}
