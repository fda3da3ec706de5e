// i16c-run prog.src: compile in a temporary directory, then run the program, linked with the
// run-time module, on the emulated 8086 (or under DOSBox) with this process's standard streams as
// its own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "harness.h"

namespace h = i16c::harness;

namespace {

constexpr int kFaultStatus = 3;  // the program failed at run time
constexpr int kToolStatus = 4;   // i16c-run could not do its work

void usage() {
  std::fprintf(
      stderr,
      "usage: i16c-run [options] prog.src\n"
      "Compiles prog.src with i16c in a temporary directory and runs it, linked with the\n"
      "run-time module, on an emulated 8086: read() takes integers from standard input,\n"
      "print() writes to standard output.\n"
      "  --dos         run it under DOSBox instead (the input is read to its end first)\n"
      "  --crlf        keep the program's CR LF line ends (by default they become LF)\n"
      "  --listing     also show the compiler's listing and tree dump (on standard error)\n"
      "  --asm         also show the joined assembler program (on standard error)\n"
      "  --nasm        also show its nasm translation (on standard error)\n"
      "  --compiler P  the compiler to use\n"
      "  --limit N     stop a program after N instructions (default 10000000; emulator only)\n"
      "Exit status: the compiler's when it fails; otherwise the program's (0, or 3 after\n"
      "bad input), %d after a run-time fault, %d when the program cannot be assembled or run.\n",
      kFaultStatus, kToolStatus);
}

bool executable(const std::string& p) {
  return !p.empty() && access(p.c_str(), X_OK) == 0;
}

std::string findCompiler() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto dir = self.parent_path();
    for (auto cand : {dir / "i16c", dir.parent_path() / "i16c"})
      if (executable(cand.string())) return cand.string();
  }
#ifdef I16C_BUILD_COMPILER
  if (executable(I16C_BUILD_COMPILER)) return I16C_BUILD_COMPILER;
#endif
  return h::findOnPath("i16c") ? "i16c" : "";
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

constexpr int kDosTimeoutSeconds = 60;

int runUnderDos(const h::Image& img, LineEnds& out, LineEnds& err) {
  if (!h::findOnPath("dosbox")) {
    std::fprintf(stderr, "i16c-run: dosbox not found; install it with: apt-get install dosbox\n");
    return kToolStatus;
  }
  h::DosJob job;
  job.exe = h::dosExecutable(img);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) job.input.append(buf, size_t(n));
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
                 "i16c-run: divide fault: DOS's divide-error interrupt ended the program\n");
    return kFaultStatus;
  }
  return r.status;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false, showAsm = false, showNasm = false, dos = false, keepCrlf = false;
  std::string compiler, file;
  h::RunLimits limits;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listing")
      listing = true;
    else if (a == "--asm")
      showAsm = true;
    else if (a == "--nasm")
      showNasm = true;
    else if (a == "--dos")
      dos = true;
    else if (a == "--crlf")
      keepCrlf = true;
    else if (a == "--compiler" && i + 1 < argc)
      compiler = argv[++i];
    else if (a == "--limit" && i + 1 < argc) {
      char* end = nullptr;
      limits.maxInstructions = std::strtoull(argv[++i], &end, 10);
      if (*end || !limits.maxInstructions) {
        usage();
        return kToolStatus;
      }
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] != '-' && file.empty())
      file = a;
    else {
      usage();
      return kToolStatus;
    }
  }
  if (file.empty()) {
    usage();
    return kToolStatus;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "i16c-run: cannot read %s\n", file.c_str());
    return kToolStatus;
  }
  std::ostringstream src;
  src << in.rdbuf();
  if (compiler.empty()) compiler = findCompiler();
  if (compiler.empty()) {
    std::fprintf(stderr, "i16c-run: the compiler i16c was not found (use --compiler)\n");
    return kToolStatus;
  }
  if (!h::findOnPath("nasm")) {
    std::fprintf(stderr, "i16c-run: nasm not found; install it with: apt-get install nasm\n");
    return kToolStatus;
  }

  // The directory lives only while the compiler runs and its files are read, so nothing is left
  // behind even when the program is interrupted while it runs.
  std::optional<std::string> joined;
  std::string why;
  {
    h::TempDir dir;
    if (!dir.ok()) {
      std::fprintf(stderr, "i16c-run: cannot create a temporary directory\n");
      return kToolStatus;
    }
    std::error_code ec;
    std::string exe = compiler.find('/') == std::string::npos
                          ? compiler
                          : std::filesystem::absolute(compiler, ec).string();
    h::ProcessResult c = h::runProcess({exe}, dir.path(), src.str());
    if (c.status < 0) {
      std::fprintf(stderr, "i16c-run: %s\n", c.err.c_str());
      return kToolStatus;
    }
    if (listing) toStderr("listing", c.out);
    if (c.status != 0) {
      // The compiler's message: standard error, or the last line of standard output, where its
      // semantic messages go after the listing.
      if (!listing) {
        std::string msg = c.err;
        if (msg.empty()) {
          std::string out = c.out;
          if (!out.empty() && out.back() == '\n') out.pop_back();
          msg = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1) + "\n";
        }
        std::fputs(msg.c_str(), stderr);
      } else {
        std::fputs(c.err.c_str(), stderr);
      }
      return c.status;
    }
    joined = h::joinPieces(dir.path(), why);
  }
  if (!joined) {
    std::fprintf(stderr, "i16c-run: %s\n", why.c_str());
    return kToolStatus;
  }
  if (showAsm) toStderr("assembler", *joined);
  h::Translation t = h::translate(*joined);
  if (!t.ok) {
    std::fprintf(stderr, "i16c-run: cannot translate the program: %s\n", t.error.c_str());
    return kToolStatus;
  }
  if (showNasm) toStderr("nasm", t.nasm);
  h::Image img = h::assemble(t);
  if (!img.ok) {
    std::fprintf(stderr, "i16c-run: %s\n", img.error.c_str());
    return kToolStatus;
  }
  LineEnds out(stdout, keepCrlf), err(stderr, keepCrlf);
  if (dos) return runUnderDos(img, out, err);
  h::RunResult r = h::run(
      img, h::streamInput(0),
      [&](int handle, std::string_view s) { return (handle == 1 ? out : err).write(s); }, limits);
  out.finish();
  err.finish();
  if (r.outcome != h::Outcome::Exited) {
    std::fprintf(stderr, "i16c-run: %s: %s\n", h::outcomeName(r.outcome), r.message.c_str());
    return kFaultStatus;
  }
  return r.exitCode;
}
