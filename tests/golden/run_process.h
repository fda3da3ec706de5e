// Runs the compiler as a child process in a chosen directory, with a given standard input,
// and collects both output streams and the exit status. Shared by the golden runner and the
// tests that generate their input.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace golden {

struct RunResult {
    std::string out;
    std::string err;
    bool exited = false;   // ended through exit(); `status` is valid
    int status = -1;
    int signal = 0;        // the signal that ended it, when not exited
    bool timedOut = false;
    std::string failure;   // set when the child could not be started at all
};

struct RunOptions {
    int timeoutSeconds = 60;
    long fileSizeLimit = -1;  // RLIMIT_FSIZE for the child, -1 for none
};

inline std::string describe(const RunResult& r) {
    if (!r.failure.empty()) return "could not run: " + r.failure;
    if (r.timedOut) return "timed out";
    if (!r.exited) return "killed by signal " + std::to_string(r.signal);
    return "exit status " + std::to_string(r.status);
}

inline bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

inline bool readFile(const std::string& path, std::string& data) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    data = s.str();
    return true;
}

// A fresh directory under $TMPDIR (or /tmp); removed with everything in it on destruction.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/i16c-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `exe` (no arguments) with working directory `cwd`; standard input is the content of
// the file `inputPath` (a regular file, as when the program is redirected from one).
inline RunResult runProgram(const std::string& exe, const std::string& inputPath, const std::string& cwd,
                            const RunOptions& opt = {}) {
    RunResult r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) { r.failure = std::strerror(errno); return r; }
    if (pipe(errPipe) != 0) {
        r.failure = std::strerror(errno);
        close(outPipe[0]); close(outPipe[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        r.failure = std::strerror(errno);
        close(outPipe[0]); close(outPipe[1]); close(errPipe[0]); close(errPipe[1]);
        return r;
    }
    if (pid == 0) {
        int in = open(inputPath.c_str(), O_RDONLY);
        if (in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(in);
        close(outPipe[0]); close(outPipe[1]); close(errPipe[0]); close(errPipe[1]);
        if (opt.fileSizeLimit >= 0) {
            rlimit lim{static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    double deadline = nowSeconds() + opt.timeoutSeconds;
    char buf[65536];
    while (open > 0) {
        int left = static_cast<int>((deadline - nowSeconds()) * 1000);
        if (left <= 0) { r.timedOut = true; break; }
        int n = poll(fds, 2, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    if (r.timedOut) kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) {
        r.exited = true;
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    return r;
}

// Shows bytes readably: printable ASCII as is, everything else as \xHH.
inline std::string visible(const std::string& s, size_t limit = 200) {
    std::string v;
    for (size_t i = 0; i < s.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            v += static_cast<char>(c);
        } else if (c == '\\') {
            v += "\\\\";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            v += hex;
        }
    }
    if (s.size() > limit) v += "...";
    return v;
}

// Empty when equal; otherwise a short report of the first difference: line number, byte
// offset, and the differing line on both sides.
inline std::string firstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    size_t off = 0;
    while (off < expected.size() && off < actual.size() && expected[off] == actual[off]) ++off;
    size_t lineStart = 0, lineNo = 1;
    for (size_t i = 0; i < off; ++i)
        if (expected[i] == '\n') {
            lineStart = i + 1;
            ++lineNo;
        }
    // Long lines are shown around the difference only.
    size_t from = off > lineStart + 40 ? off - 40 : lineStart;
    auto lineAt = [&](const std::string& s) {
        if (from >= s.size()) return std::string("<end of data>");
        size_t end = s.find('\n', from);
        size_t len = (end == std::string::npos ? s.size() : end + 1) - from;
        return (from > lineStart ? "..." : "") + visible(s.substr(from, len), 120);
    };
    std::ostringstream m;
    m << "first difference at line " << lineNo << ", byte offset " << off << " (expected " << expected.size()
      << " bytes, got " << actual.size() << ")\n"
      << "  expected: " << lineAt(expected) << "\n"
      << "  actual:   " << lineAt(actual) << "\n";
    return m.str();
}

}  // namespace golden
