// Child processes, temporary directories and the five files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "harness.h"

// Runs child processes to completion with plain files as their standard streams, and gathers what
// they leave behind. runProcess merges this environment with the caller's entries, spawns the
// child, waits for it, with a time limit if asked, and reads its two output files back. TempDir
// owns the directory that holds those files and deletes it when it goes out of scope, so results
// must be copied out first. joinPieces works on a directory that a child has already filled.
extern char** environ;

namespace i16c::harness {

// The order is that of the joined source, so changing it changes the program that gets translated.
// joinPieces also looks for one of these names to find where the code begins.
const char* const kPieces[5] = {"arx.cod", "kodikas.dat", "coda.cod", "kodikas.cod", "telik.cod"};

std::optional<std::string> joinPieces(const std::string& dir, std::string& error, int* codeLine) {
  std::string joined;
  for (const char* piece : kPieces) {
    // The newlines gathered so far give the line where this piece starts: with 40 of them before
    // it, its first line is 41.
    if (codeLine && std::string_view(piece) == "kodikas.cod")
      *codeLine = 1 + static_cast<int>(std::count(joined.begin(), joined.end(), '\n'));
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + piece;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "missing file " + path;
      return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    // An empty piece is accepted: copying nothing sets the fail flag on s, not on the input, and
    // the text is simply empty.
    if (in.bad()) {
      error = "cannot read " + path;
      return std::nullopt;
    }
    joined += s.str();
  }
  return joined;
}

// mkdtemp writes the chosen name over the X's in place, hence the modifiable buffer. On failure
// path_ stays empty and the destructor has nothing to remove.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/i16c-XXXXXX";
  if (char* p = mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view p = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = p.find(':');
    // With no colon left this takes the rest of the list. An empty entry stands for the current
    // directory.
    std::string_view dir = p.substr(0, colon);
    std::string cand = std::string(dir.empty() ? std::string_view(".") : dir) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    p.remove_prefix(colon + 1);
  }
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// argv needs at least the program name. If the child cannot be started, the reason is returned in
// err, where the child's own error text would otherwise be.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& dir,
                         std::string_view stdinText, const std::vector<std::string>& env,
                         int timeoutSeconds) {
  ProcessResult r;
  // The child's streams are files in a directory of our own: no pipes, so no deadlock however
  // much either side writes, and safe to use from many threads at once.
  TempDir io;
  if (!io.ok()) {
    r.err = "cannot create a temporary directory";
    return r;
  }
  std::string inPath = io.path() + "/in", outPath = io.path() + "/out",
              errPath = io.path() + "/err";
  {
    std::ofstream in(inPath, std::ios::binary);
    in.write(stdinText.data(), std::streamsize(stdinText.size()));
    if (!in) {
      r.err = "cannot write " + inPath;
      return r;
    }
  }
  // The environment, with `env`'s NAME=value entries replacing any of the same name.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    bool replaced = false;
    // The '=' is part of the comparison, so an entry TMP=/b replaces TMP=/a but leaves TMPDIR=/c
    // alone.
    if (eq != std::string_view::npos)
      for (const auto& x : env) replaced = replaced || x.rfind(entry.substr(0, eq + 1), 0) == 0;
    if (!replaced) envStrings.emplace_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // These pointers reach into envStrings, which must not grow or change until the child has been
  // spawned.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the order they are added, so the stream files are opened before the change
  // of directory, and a relative TMPDIR still resolves from the caller's directory.
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // A bare name is searched for on PATH; a name with a slash is taken as a path.
  int rc = argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data())
               : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.err = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  int status = 0;
  if (timeoutSeconds <= 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The polling interval doubles from 1 ms up to 50 ms, so short runs are noticed quickly and
    // long ones cost little.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        // The killed child must still be waited for, or it would stay as a zombie. Its status then
        // becomes 128 + 9 = 137.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

}  // namespace i16c::harness
