// libFuzzer target: one input is one whole run of the compiler, in-process, on memory files,
// with its five files going to a fresh directory. Beyond the sanitizers it checks what the
// documented behaviour fixes for any input:
//  - the status is 0, 1 or 2, and standard error holds nothing or exactly one known line;
//  - the listing is the input with every unknown byte replaced by its message line: all of it
//    after an accepted program (then the dump follows), a prefix of it after an error;
//  - an accepted program wrote exactly the five files, with the framing text that matches
//    whether kodikas.dat is empty; a rejected one left the directory empty;
//  - "internal error" (e.g. a semantic stack left non-empty) never appears;
//  - the generated code is well formed: data lines "_name sword ? ", instruction lines after
//    six blanks, no "ADYNATON" (an operand combination that cannot occur), no instruction
//    with two memory operands, none that combines a register with itself, no "idiv dx"
//    (cwd has just overwritten dx): the assembler would reject the first, and the others
//    compute the wrong value;
//  - the same run with -q has the same status and files, nothing on standard output, and on
//    standard error a warning at the place of each unknown byte it read, in order (all of
//    them after an accepted program), then after an error its one line at a place within the
//    input.
// Any violation aborts, which libFuzzer records as a crash with the input that caused it.
//
// The scanner reads a file 64 KiB at a time. So that tokens and white space also straddle a read
// boundary, a first byte from 0x01 to 0x07 (b) is replaced by 65536 - 8 * b blanks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/framing.h"
#include "support/listing.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "\n*** i16c fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

int memFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create", std::strerror(errno));
  return fd;
}

void reset(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
    fail("reset memfd", std::strerror(errno));
}

void putAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) fail("write memfd", std::strerror(errno));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// At most `limit` bytes from the start of a memory file; `size` gets its whole size.
std::string readBack(int fd, std::size_t limit, std::size_t* size = nullptr) {
  struct stat st;
  if (fstat(fd, &st) != 0) fail("fstat memfd", std::strerror(errno));
  if (size) *size = static_cast<std::size_t>(st.st_size);
  std::string s(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)), '\0');
  std::size_t got = 0;
  while (got < s.size()) {
    ssize_t r = pread(fd, s.data() + got, s.size() - got, static_cast<off_t>(got));
    if (r <= 0) fail("read memfd", std::strerror(errno));
    got += static_cast<std::size_t>(r);
  }
  return s;
}

std::string readFile(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open an output file", path);
  char buf[65536];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(r));
  close(fd);
  return s;
}

using support::isDigit;
using support::isLetter;

// Whether the input holds a name or constant of more than 80 characters.
bool hasLongToken(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    if (isLetter(p[i])) {
      while (j < n && (isLetter(p[j]) || isDigit(p[j]))) ++j;
    } else if (isDigit(p[i])) {
      while (j < n && isDigit(p[j])) ++j;
    } else {
      ++i;
      continue;
    }
    if (j - i > 80) return true;
    i = j;
  }
  return false;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) fail("opendir", dir);
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(d);
  return names;
}

struct Env {
  int in, out, err;
  std::string tmpl;  // mkdtemp pattern of each run's directory
  Env() : in(memFile("i16c-in")), out(memFile("i16c-out")), err(memFile("i16c-err")) {
    const char* tmp = std::getenv("TMPDIR");
    tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/i16c-fuzz-XXXXXX";
  }
};

// A fresh directory for one run; removed when the run's checks have passed, so that only
// the directory of a failed run stays behind.
std::string freshDir(const std::string& tmpl) {
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) fail("mkdtemp", std::strerror(errno));
  return buf.data();
}

using support::kArx;
using support::kArxData;
using support::kCoda;
using support::kCodaData;
using support::kFiles;
using support::kTelik;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) fail("output file does not end with a newline", text.substr(pos));
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

void checkData(const std::string& text) {
  for (const std::string& line : linesOf(text)) {
    const std::string tail = " sword ? ";
    bool ok = line.size() > 1 + tail.size() && line[0] == '_' &&
              line.size() <= 1 + 32 + tail.size() &&
              line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
              isLetter(static_cast<unsigned char>(line[1]));
    for (std::size_t i = 1; ok && i < line.size() - tail.size(); ++i)
      ok = isLetter(static_cast<unsigned char>(line[i])) ||
           isDigit(static_cast<unsigned char>(line[i]));
    if (!ok) fail("malformed line in kodikas.dat", line);
  }
}

void checkCode(const std::string& text) {
  for (const std::string& line : linesOf(text)) {
    if (line.size() < 7 || line.compare(0, 6, "      ") != 0 || line[6] < 'a' || line[6] > 'z')
      fail("malformed line in kodikas.cod", line);
    const std::string body = line.substr(6);
    if (body == "ADYNATON") fail("ADYNATON in kodikas.cod");
    const std::size_t blank = body.find(' ');
    const std::string op = body.substr(0, blank);
    std::vector<std::string> operands;
    if (blank != std::string::npos) {
      std::string rest = body.substr(blank + 1);
      for (std::size_t start = 0;;) {
        std::size_t comma = rest.find(',', start);
        operands.push_back(
            rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    int memory = 0;
    for (const std::string& o : operands)
      if (!o.empty() && (o[0] == '_' || o.find('[') != std::string::npos)) ++memory;
    if (memory > 1) fail("instruction with two memory operands", line);
    auto isReg = [](const std::string& o) { return o == "ax" || o == "dx" || o == "di"; };
    if ((op == "add" || op == "sub" || op == "imul") && operands.size() == 2 &&
        operands[0] == operands[1] && isReg(operands[0]))
      fail("instruction combines a register with itself", line);
    if (op == "idiv" && operands.size() == 1 && operands[0] == "dx")
      fail("divisor in dx, which cwd overwrites", line);
  }
}

// The offset of LINE:COLUMN in the input, or npos when the input has no such place (the end
// of the input is one).
std::size_t offsetOf(const std::vector<std::size_t>& lineStarts, std::size_t size,
                     unsigned long line, unsigned long column) {
  if (line == 0 || column == 0 || line > lineStarts.size()) return std::string::npos;
  const std::size_t at = lineStarts[line - 1] + column - 1;
  const std::size_t end = line < lineStarts.size() ? lineStarts[line] - 1 : size;
  return at <= end ? at : std::string::npos;
}

// A run on the environment's streams, its five files going to `dir`.
i16c::RunConfig configFor(const Env& env, const std::string& dir) {
  i16c::RunConfig cfg;
  cfg.in = env.in;
  cfg.out = env.out;
  cfg.err = env.err;
  cfg.dir = dir;
  return cfg;
}

// Runs the input again with -q into a fresh directory and checks it against the plain run:
// its status, its five files (still in `plainDir` when the program was accepted), and the
// short forms on standard error.
void checkQuiet(const Env& env, const std::uint8_t* data, std::size_t size, int status,
                const std::string& plainDir) {
  reset(env.out);
  reset(env.err);
  if (lseek(env.in, 0, SEEK_SET) != 0) fail("rewind input");
  const std::string dir = freshDir(env.tmpl);
  i16c::RunConfig cfg = configFor(env, dir);
  cfg.quiet = true;
  cfg.name = "fuzz.src";
  if (i16c::run(cfg) != status) fail("-q changed the exit status");
  std::size_t outSize = 0;
  readBack(env.out, 0, &outSize);
  if (outSize != 0) fail("-q wrote to standard output");
  const std::string err = readBack(env.err, 1 << 20);

  std::vector<std::size_t> lineStarts = {0};
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] == '\n') lineStarts.push_back(i + 1);
  std::size_t unknownSeen = 0, last = 0, pos = 0;
  bool errorLine = false;
  while (pos < err.size()) {
    const std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) fail("-q: standard error does not end a line", err);
    const std::string line = err.substr(pos, end - pos);
    pos = end + 1;
    if (errorLine) fail("-q: a line after the error", err);
    if (line == "i16c: out of memory") {
      errorLine = true;
      continue;
    }
    unsigned long l = 0, c = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "fuzz.src:%lu:%lu: %n", &l, &c, &used) != 2 || used == 0)
      fail("-q: a line of standard error without a place", line);
    const std::size_t at = offsetOf(lineStarts, size, l, c);
    if (at == std::string::npos) fail("-q: a place outside the input", line);
    const std::string rest = line.substr(static_cast<std::size_t>(used));
    if (rest.rfind("warning: unknown character ", 0) == 0) {
      if (at >= size || !support::isUnknown(data[at]))
        fail("-q: a warning at a byte that is not unknown", line);
      if (unknownSeen > 0 && at <= last) fail("-q: warnings out of order", err);
      last = at;
      ++unknownSeen;
    } else if (rest.rfind("error: ", 0) == 0 && rest.size() > 7) {
      errorLine = true;
      if (status == 2 && (at >= size || !(isLetter(data[at]) || isDigit(data[at]))))
        fail("-q: a long token's error not at a letter or digit", line);
    } else {
      fail("-q: a line of standard error of no known form", line);
    }
  }
  if (errorLine != (status != 0)) fail("-q: the error line does not match the status", err);
  if (status == 0) {
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < size; ++i) unknown += support::isUnknown(data[i]);
    if (unknownSeen != unknown) fail("-q: not a warning for each unknown byte", err);
    for (const char* f : kFiles) {
      if (readFile(dir + "/" + f) != readFile(plainDir + "/" + f)) fail("-q wrote another file", f);
      unlink((dir + "/" + f).c_str());
    }
  }
  if (!entries(dir).empty()) fail("-q left other files");
  if (rmdir(dir.c_str()) != 0) fail("rmdir", std::strerror(errno));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t rawSize) {
  static Env env;
  std::string padded;
  if (rawSize > 0 && raw[0] >= 1 && raw[0] <= 7) {
    padded.assign(65536 - 8 * raw[0], ' ');
    padded.append(reinterpret_cast<const char*>(raw) + 1, rawSize - 1);
  }
  const std::uint8_t* data =
      padded.empty() ? raw : reinterpret_cast<const std::uint8_t*>(padded.data());
  const std::size_t size = padded.empty() ? rawSize : padded.size();
  reset(env.in);
  reset(env.out);
  reset(env.err);
  putAll(env.in, data, size);
  if (lseek(env.in, 0, SEEK_SET) != 0) fail("rewind input");

  const std::string dir = freshDir(env.tmpl);

  const int status = i16c::run(configFor(env, dir));

  const std::string listing =
      support::listingOf(std::string_view(reinterpret_cast<const char*>(data), size));
  std::size_t outSize = 0;
  // Enough for the listing and a message line; a dump can be far longer and is not read.
  const std::string out = readBack(env.out, listing.size() + 4096, &outSize);
  const std::string err = readBack(env.err, 4096);
  const std::vector<std::string> names = entries(dir);
  checkQuiet(env, data, size, status, dir);

  if (err.find("internal error") != std::string::npos) fail("internal error reported", err);
  if (status < 0 || status > 2) fail("exit status outside 0..2", std::to_string(status));

  if (status == 0) {
    if (!err.empty()) fail("accepted program wrote to standard error", err);
    if (out.compare(0, listing.size(), listing) != 0) fail("listing is not the whole input echoed");
    const std::string dump = out.substr(listing.size());
    if (dump.rfind("astProgram\n", 0) != 0 && dump != "astEmptyProgram\n")
      fail("dump does not start at the root");
    if (names.size() != 5) fail("accepted program did not leave exactly the five files");
    const std::string dataText = readFile(dir + "/kodikas.dat");
    const bool hasData = !dataText.empty();
    if (readFile(dir + "/arx.cod") != (hasData ? kArxData : kArx))
      fail("arx.cod does not match kodikas.dat");
    if (readFile(dir + "/coda.cod") != (hasData ? kCodaData : kCoda))
      fail("coda.cod does not match kodikas.dat");
    if (readFile(dir + "/telik.cod") != kTelik) fail("telik.cod");
    checkData(dataText);
    checkCode(readFile(dir + "/kodikas.cod"));
    for (const char* f : kFiles) unlink((dir + "/" + f).c_str());
  } else {
    if (!names.empty()) {
      std::string list;
      for (const auto& n : names) {
        list += n + "\n";
        unlink((dir + "/" + n).c_str());
      }
      fail("rejected input left files behind", list);
    }
    if (status == 2) {
      if (err != "fatal error - token longer than 80 characters\n")
        fail("unexpected fatal message", err);
      if (!hasLongToken(data, size))
        fail("fatal token error without a token longer than 80 characters");
    } else if (!err.empty() && err != "syntax error\n" && err != "yacc stack overflow\n") {
      fail("unexpected message on standard error", err);
    }
    if (!err.empty()) {
      if (outSize > listing.size() || listing.compare(0, out.size(), out) != 0)
        fail("listing after an error is not a prefix of the input echoed");
    } else if (outSize != out.size() || out.empty() || out.back() != '\n') {
      fail("semantic error without its one message line at the end of standard output");
    }
  }
  if (rmdir(dir.c_str()) != 0) fail("rmdir", std::strerror(errno));
  return 0;
}
