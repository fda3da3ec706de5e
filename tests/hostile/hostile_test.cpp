// The hostile-input table: each row is one run of the real binary on an input built to hurt
// (binary noise, every byte value, tokens at and past their limit, stacks at their limit,
// giants under a small stack, broken standard streams, unwritable files), with the status,
// the messages and the files that the documented behaviour gives for it.
//
// Every row starts from a directory holding five files of an earlier run. A row whose run
// must fail checks that they are byte-identical afterwards and that nothing else appeared; a
// row whose run must succeed checks that exactly the five files are there, with the framing
// text that matches "kodikas.dat", plus whatever contents the row names.
//
// Usage: hostile_test I16C GROUP   (GROUP: inputs, limits, large, memory, streams, files or all)
//
// Rows that make the directory or a file read-only depend on permission bits. When the test
// runs as root, for whom those bits do not stop a write, the compiler runs as user and group
// 65534 (nobody) from a copy of the binary that user can reach, in a directory owned by it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/framing.h"
#include "support/listing.h"
#include "support/process.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace {

using support::kNobody;

using support::kFiles;
using support::listingOf;
using support::startsToken;

const std::string kEmptyProgramDump = "astEmptyProgram\n";
const std::string kEmptyBlockDump = "astProgram\n   astEmptyDeclSeq\n   astEmptyStmtSeq\n";

const std::string kSyntaxError = "syntax error\n";
const std::string kStackOverflow = "yacc stack overflow\n";
const std::string kLongToken = "fatal error - token longer than 80 characters\n";
const std::string kReadFailed = "input in flex scanner failed\n";

std::string unknown(unsigned char c) {
  return support::unknownLine(c);
}

std::string instr(const std::string& text) {
  return "      " + text + "\n";
}

// What print(a) leaves in kodikas.cod when nothing before it is pending in the window.
const std::string kPrintA = instr("mov ax,_a") + instr("push ax") + instr("push 10") +
                            instr("call _PrintInt") + instr("add sp,4");

// ---- what a row expects --------------------------------------------------------------------

// The expected bytes of one output stream.
struct Text {
  enum class Is {
    Exact,            // exactly `of(input)`
    ListingThenDump,  // the whole listing of the input, then a well-formed dump
    OneLineNaming,    // one line that holds `text` ("" for any one line)
    Containing,       // any number of lines, one of which holds `text`
    Unseen,           // the stream is not captured
  };
  Is is = Is::Exact;
  std::function<std::string(const std::string& input)> of;
  std::string text;

  Text(std::string exact) : of([exact](const std::string&) { return exact; }) {}
  Text(const char* exact) : Text(std::string(exact)) {}
  Text(Is is, std::string text = {}) : is(is), text(std::move(text)) {}
  explicit Text(std::function<std::string(const std::string&)> f) : of(std::move(f)) {}
};

const Text unseen{Text::Is::Unseen};
const Text wholeListingThenADump{Text::Is::ListingThenDump};
Text oneLineNaming(std::string name) {
  return {Text::Is::OneLineNaming, std::move(name)};
}
Text containing(std::string s) {
  return {Text::Is::Containing, std::move(s)};
}

// The listing of the input through the end of the first `marker`, then `then`.
Text listingThrough(std::string marker, std::string then = {}) {
  return Text([marker, then](const std::string& in) {
    const std::size_t at = in.find(marker);
    return listingOf(
               std::string_view(in).substr(0, at == std::string::npos ? 0 : at + marker.size())) +
           then;
  });
}
// The listing of the input's first `n` bytes.
Text listingOfFirst(std::size_t n) {
  return Text([n](const std::string& in) { return listingOf(std::string_view(in).substr(0, n)); });
}
// The listing of the input up to the first `marker`.
Text listingBefore(std::string marker) {
  return Text([marker](const std::string& in) {
    return listingOf(std::string_view(in).substr(0, in.find(marker)));
  });
}
// The listing of the whole input, then the dump.
Text wholeListingThen(std::string dump) {
  return Text([dump](const std::string& in) { return listingOf(in) + dump; });
}

using Contents = std::map<std::string, std::string>;

struct Expect {
  enum class Kind {
    Outcome,   // the status, both streams and the files as given
    Noise,     // status 0, 1 or 2, each with what it implies for any input
    Survives,  // status 0, 1 or 2, at most one line on standard error, files kept or written whole
  };
  Kind kind = Kind::Outcome;
  int status = 0;
  Text out = unseen, err = unseen;
  std::optional<Contents> files =
      std::nullopt;  // nullopt: the directory as it was; else the five files, these exactly
};

// Accepted: no message, the listing and the dump, the five files.
Expect compiles(Contents files, Text out = wholeListingThenADump) {
  return {Expect::Kind::Outcome, 0, std::move(out), "", std::move(files)};
}
// Rejected: the earlier files are kept.
Expect fails(int status, Text err, Text out) {
  return {Expect::Kind::Outcome, status, std::move(out), std::move(err), std::nullopt};
}
Expect semanticError(Text out) {
  return fails(1, "", std::move(out));
}
// An output that cannot be written: status 1, one line saying so, the earlier files kept.
Expect cannotWrite(std::string naming, Text out = wholeListingThenADump) {
  return fails(1, oneLineNaming(std::move(naming)), std::move(out));
}
const Expect noise{Expect::Kind::Noise};
const Expect survives{Expect::Kind::Survives};

Contents emptyProgramFiles() {
  return {{"kodikas.dat", ""}, {"kodikas.cod", ""}};
}

// ---- how a row is run ----------------------------------------------------------------------

enum class In { File, Closed, Directory, Trickle };  // Trickle: a pipe fed a few bytes at a time
enum class Out { Capture, DevNull, DevFull, UnreadPipe, Closed };
enum class Err { Capture, DevFull };
// The working directory before the run: the earlier run's five files, with these changes.
enum class Before { EarlierRun, ReadOnly, ReadOnlyEmpty, ReadOnlyFile, NameTakenByDirectory };

struct Setup {
  In in = In::File;
  Out out = Out::Capture;
  Err err = Err::Capture;
  long stackKiB = 0;         // RLIMIT_STACK, 0 for as inherited
  long addressSpaceMiB = 0;  // RLIMIT_AS, 0 for none
  long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes, -1 for none
  Before before = Before::EarlierRun;
  const char* file = "";  // for Before::ReadOnlyFile
  int timeoutSeconds = 60;
};

struct Row {
  std::string group, name;
  std::function<std::string()> input;
  Setup how;
  Expect expect;
};

std::function<std::string()> text(std::string s) {
  return [s] { return s; };
}

// ---- running a row -------------------------------------------------------------------------

// Every entry of a directory with its contents ("<dir>" for a directory), for comparing
// before and after a run.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    std::string content;
    if (e.is_directory()) {
      m[name] = "<dir>";
      for (const auto& inner : fs::directory_iterator(e.path())) {
        support::readFile(inner.path(), content);
        m[name + "/" + inner.path().filename().string()] = content;
      }
    } else {
      support::readFile(e.path(), content);
      m[name] = content;
    }
  }
  return m;
}

void writeWhole(const fs::path& p, const std::string& data) {
  if (!support::writeFile(p, data)) throw std::runtime_error("cannot write " + p.string());
}

class Harness {
 public:
  explicit Harness(std::string exe) : exe_(std::move(exe)) {
    fs::permissions(root_.path(), fs::perms(0755));
  }

  bool run(const Row& row) {
    failures_.clear();
    if (std::string bad = malformed(row); !bad.empty()) {
      std::printf("%-6s %s: %s\n", "FAIL", row.name.c_str(), bad.c_str());
      return false;
    }
    const Setup& how = row.how;
    const bool readOnly = how.before == Before::ReadOnly || how.before == Before::ReadOnlyEmpty ||
                          how.before == Before::ReadOnlyFile;
    const bool dropPrivileges = readOnly && geteuid() == 0;
    const fs::path dir = fs::path(root_.path()) / ("run-" + row.name);
    fs::create_directory(dir);
    const fs::path inputPath = fs::path(root_.path()) / ("input-" + row.name);
    const std::string input = row.input ? row.input() : std::string();
    writeWhole(inputPath, input);
    fs::permissions(inputPath, fs::perms(0644));

    // The five files of an earlier run; text no run of the compiler could write.
    if (how.before != Before::ReadOnlyEmpty)
      for (const char* f : kFiles)
        writeWhole(dir / f, std::string("; earlier run, ") + f + "\n      nop\n");
    if (how.before == Before::NameTakenByDirectory) {
      fs::remove(dir / "kodikas.cod");
      fs::create_directory(dir / "kodikas.cod");
      writeWhole(dir / "kodikas.cod" / "inside", "kept\n");
    }
    if (dropPrivileges) chownTree(dir);
    if (how.before == Before::ReadOnly || how.before == Before::ReadOnlyEmpty)
      fs::permissions(dir, fs::perms(0555));
    if (how.before == Before::ReadOnlyFile) {
      fs::permissions(dir, fs::perms(0755));
      fs::permissions(dir / how.file, fs::perms(0444));
    }
    const auto before = snapshot(dir);

    support::RunOptions opt;
    opt.cwd = dir.string();
    switch (how.in) {
      case In::File: opt.in = support::Input::file(inputPath.string()); break;
      case In::Directory: opt.in = support::Input::file(dir.string()); break;
      case In::Closed: opt.in = support::Input::closed(); break;
      case In::Trickle: opt.in = support::Input::trickled(input); break;
    }
    switch (how.out) {
      case Out::Capture: opt.out = support::Output::capture(); break;
      case Out::DevNull: opt.out = support::Output::devNull(); break;
      case Out::DevFull: opt.out = support::Output::devFull(); break;
      case Out::UnreadPipe: opt.out = support::Output::unreadPipe(); break;
      case Out::Closed: opt.out = support::Output::closed(); break;
    }
    opt.err = how.err == Err::Capture ? support::Output::capture() : support::Output::devFull();
    opt.stackKiB = how.stackKiB;
    opt.addressSpaceMiB = how.addressSpaceMiB;
    opt.fileSizeLimit = how.fileSizeLimit;
    if (dropPrivileges) opt.runAs = kNobody;
    opt.timeoutSeconds = how.timeoutSeconds;
    const support::RunResult r = support::run(dropPrivileges ? reachableCopy() : exe_, opt);
    check(row, input, r, dir, before);

    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(inputPath, ec);

    std::printf("%-6s %-52s %6.2f s\n", failures_.empty() ? "ok" : "FAIL", row.name.c_str(),
                r.seconds);
    for (const auto& f : failures_) std::printf("    %s\n", f.c_str());
    std::fflush(stdout);
    return failures_.empty();
  }

 private:
  // A row may not expect what its run cannot show: a stream is judged if and only if it is
  // captured.
  static std::string malformed(const Row& row) {
    if (row.expect.kind != Expect::Kind::Outcome) return {};
    const bool outSeen = row.how.out == Out::Capture, errSeen = row.how.err == Err::Capture;
    if (outSeen != (row.expect.out.is != Text::Is::Unseen))
      return outSeen ? "standard output is captured but not judged"
                     : "standard output is judged but not captured";
    if (errSeen != (row.expect.err.is != Text::Is::Unseen))
      return errSeen ? "standard error is captured but not judged"
                     : "standard error is judged but not captured";
    return {};
  }

  static void chownTree(const fs::path& dir) {
    if (chown(dir.c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("chown " + dir.string());
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (lchown(e.path().c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("chown " + e.path().string());
  }

  std::string reachableCopy() {
    if (copy_.empty()) copy_ = support::reachableCopy(exe_, root_);
    if (copy_.empty()) throw std::runtime_error("cannot copy " + exe_);
    return copy_;
  }

  void fail(const std::string& what) { failures_.push_back(what); }

  void judge(const char* stream, const Text& want, const std::string& input,
             const std::string& got) {
    const std::string s = stream;
    switch (want.is) {
      case Text::Is::Exact: {
        const std::string bytes = want.of(input);
        if (got != bytes) fail(s + ": " + support::firstDifference(bytes, got));
        break;
      }
      case Text::Is::ListingThenDump: {
        const std::string whole = listingOf(input);
        if (got.compare(0, whole.size(), whole) != 0)
          fail(s + " does not start with the whole listing: " +
               support::firstDifference(whole, got.substr(0, whole.size())));
        else if (std::string p =
                     support::dumpShapeProblem(std::string_view(got).substr(whole.size()));
                 !p.empty())
          fail(s + ", after the listing: " + p);
        break;
      }
      case Text::Is::OneLineNaming: {
        const bool oneLine = !got.empty() && got.find('\n') == got.size() - 1;
        if (!oneLine)
          fail(s + " is not one line: " + support::visible(got));
        else if (got.find(want.text) == std::string::npos)
          fail(s + " does not name " + want.text + ": " + support::visible(got));
        break;
      }
      case Text::Is::Containing:
        if (got.find(want.text) == std::string::npos)
          fail(s + " does not mention " + want.text + ": " + support::visible(got));
        break;
      case Text::Is::Unseen: break;
    }
  }

  void check(const Row& row, const std::string& input, const support::RunResult& r,
             const fs::path& dir, const std::map<std::string, std::string>& before) {
    const Expect& e = row.expect;
    if (!r.failure.empty()) return fail("the test could not set up the child: " + r.failure);
    if (r.timedOut) return fail("timed out after " + std::to_string(row.how.timeoutSeconds) + " s");
    if (!r.exited) {
      fail(support::describe(r) + "; stderr: " + support::visible(r.err));
      return checkFiles(std::nullopt, dir, before);  // what a crash left behind
    }
    if (e.kind == Expect::Kind::Noise) return checkNoise(input, r, dir, before);
    if (e.kind == Expect::Kind::Survives) {
      if (r.status < 0 || r.status > 2)
        return fail("exit status " + std::to_string(r.status) +
                    "; stderr: " + support::visible(r.err));
      if (!r.err.empty() && r.err.find('\n') != r.err.size() - 1)
        fail("standard error is not one line: " + support::visible(r.err));
      return checkFiles(r.status == 0 ? std::optional<Contents>(Contents{}) : std::nullopt, dir,
                        before);
    }
    if (r.status != e.status)
      fail("exit status " + std::to_string(r.status) + ", expected " + std::to_string(e.status) +
           "; stderr: " + support::visible(r.err));
    judge("standard error", e.err, input, r.err);
    judge("standard output", e.out, input, r.out);
    checkFiles(e.files, dir, before);
  }

  // What holds for any input at all.
  void checkNoise(const std::string& input, const support::RunResult& r, const fs::path& dir,
                  const std::map<std::string, std::string>& before) {
    const std::string whole = listingOf(input);
    if (r.status == 0) {
      if (!r.err.empty()) fail("accepted, yet standard error holds " + support::visible(r.err));
      if (r.out.compare(0, whole.size(), whole) != 0)
        fail("standard output does not start with the whole listing: " +
             support::firstDifference(whole, r.out));
      return checkFiles(Contents{}, dir, before);
    }
    if (r.status != 1 && r.status != 2) fail("exit status " + std::to_string(r.status));
    if (!r.err.empty()) {
      const bool known =
          r.status == 2 ? r.err == kLongToken : r.err == kSyntaxError || r.err == kStackOverflow;
      if (!known) fail("unexpected standard error " + support::visible(r.err));
      if (r.out.size() > whole.size() || whole.compare(0, r.out.size(), r.out) != 0)
        fail("standard output is not a prefix of the listing: " +
             support::firstDifference(whole, r.out));
    } else if (r.status != 1 || r.out.empty() || r.out.back() != '\n') {
      fail("a semantic error must end standard output with its message line");
    }
    checkFiles(std::nullopt, dir, before);
  }

  // nullopt: the directory as it was before; otherwise exactly the five files, the framing
  // matching kodikas.dat, and the named files exactly as given.
  void checkFiles(const std::optional<Contents>& written, const fs::path& dir,
                  const std::map<std::string, std::string>& before) {
    if (!written) {
      const auto after = snapshot(dir);
      if (after == before) return;
      std::string diff;
      for (const auto& [name, text] : after)
        if (!before.count(name))
          diff += " new:" + name;
        else if (before.at(name) != text)
          diff += " changed:" + name;
      for (const auto& [name, text] : before)
        if (!after.count(name)) diff += " missing:" + name;
      return fail("the directory changed although the run failed:" + diff);
    }
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      (void)e;
      ++n;
    }
    bool all = true;
    for (const char* f : kFiles) all = all && fs::is_regular_file(dir / f);
    if (!all || n != 5)
      return fail("an accepted program must leave exactly the five files (" + std::to_string(n) +
                  " entries)");
    const bool data = fs::file_size(dir / "kodikas.dat") > 0;
    Contents want = *written;
    for (const char* f : kFiles)
      if (support::isFraming(f)) want[f] = support::framing(f, data);
    for (const auto& [name, text] : want) {
      std::string got;
      support::readFile(dir / name, got);
      if (got != text) fail(name + ": " + support::firstDifference(text, got));
    }
  }

  std::string exe_;
  support::TempDir root_{"i16c-hostile"};
  std::string copy_;
  std::vector<std::string> failures_;
};

// ---- inputs --------------------------------------------------------------------------------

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
  for (std::size_t i = 0; i < n; ++i)
    s += static_cast<char>((upper ? 'A' : 'a') + (start + i) % 26);
  return s;
}

std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('1' + i % 9);
  return s;
}

std::string randomBytes(unsigned seed, std::size_t n,
                        const std::function<bool(unsigned char)>& keep) {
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
  auto at = [&](std::size_t i) -> unsigned char {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
  };
  for (std::size_t i = 0; i < input.size(); ++i) {
    unsigned char c = at(i);
    if (!startsToken(c)) continue;
    std::size_t j = i + 1;
    if (support::isLetter(c)) {
      while (support::isLetter(at(j)) || support::isDigit(at(j))) ++j;
    } else if (support::isDigit(c)) {
      while (support::isDigit(at(j))) ++j;
    } else if ((c == '<' && (at(j) == '=' || at(j) == '>')) ||
               ((c == '>' || c == '=') && at(j) == '=')) {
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

// ---- the table -----------------------------------------------------------------------------

std::vector<Row> table() {
  const auto any = [](unsigned char) { return true; };
  const auto noToken = [](unsigned char c) { return !startsToken(c); };
  const std::string a80 = letters(80, 'A'), b80 = letters(80, 'b');
  const std::string d81 = digits(81);
  const Contents programA = {{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", kPrintA}};
  const Setup giant = {.out = Out::DevNull, .stackKiB = 512};
  const std::string small = "{ int a; print(a); }\n";
  const std::string bigListing = "{ int a;\n" + repeat("print(a);\n", 20000) + "}\n";
  // A large file is read and scanned ahead of the parser; whatever ends the run or shows in
  // the listing must still come at its place, here well past the first blocks read.
  const auto lead = [] { return "{ int a;\n" + repeat("a = a + 1;\n", 150000); };

  std::vector<Row> rows = {
      // --- inputs: noise and every byte value ---
      {"inputs", "random_bytes_that_start_no_token", [=] { return randomBytes(7, 65536, noToken); }, {},
       compiles(emptyProgramFiles(), wholeListingThen(kEmptyProgramDump))},
      {"inputs", "random_bytes_inside_a_block", [=] { return "{" + randomBytes(8, 65536, noToken) + "}"; }, {},
       compiles(emptyProgramFiles(), wholeListingThen(kEmptyBlockDump))},
      {"inputs", "nul_bytes_only", text(std::string(4096, '\0')), {},
       compiles(emptyProgramFiles(), repeat(unknown(0), 4096) + kEmptyProgramDump)},
      {"inputs", "nul_bytes_around_tokens", text(std::string("\0{\0}\0", 5)), {},
       compiles(emptyProgramFiles(), unknown(0) + "{" + unknown(0) + "}" + unknown(0) + kEmptyBlockDump)},
      {"inputs", "nul_byte_splits_a_name", text(std::string("{ int a\0b; }", 12)), {},
       fails(1, kSyntaxError, "{ int a" + unknown(0) + "b")},
      // 0x00-0x24 are white space or unknown; "%" is the first token and cannot start a program.
      {"inputs", "every_byte_ascending", [=] { return allBytes(false, any); }, {},
       fails(1, kSyntaxError, listingOfFirst(0x26))},
      // 0xFF down to 0x7E are unknown; "}" is the first token.
      {"inputs", "every_byte_descending", [=] { return allBytes(true, any); }, {},
       fails(1, kSyntaxError, listingOfFirst(0xFF - 0x7D + 1))},
      {"inputs", "every_byte_that_starts_no_token", [=] { return allBytes(false, noToken); }, {},
       compiles(emptyProgramFiles(), wholeListingThen(kEmptyProgramDump))},
      {"inputs", "every_byte_that_starts_no_token_in_a_block", [=] { return "{" + allBytes(true, noToken) + "}"; }, {},
       compiles(emptyProgramFiles(), wholeListingThen(kEmptyBlockDump))},
      {"inputs", "no_final_newline_after_a_program", text("{ int a; print(a); }"), {}, compiles(programA)},
      // The identifier's action runs as soon as it has been read, so the message follows it.
      {"inputs", "semantic_error_keeps_earlier_files", text("{ x = 1; }\n"), {},
       semanticError("{ xIdentifier not declared\n")},
      {"inputs", "operators_of_two_characters",
       text("{ int ab, cd;\n ab = cd >= 1 <= 2 == 3 <> 4 > 5 < 6;\n cd = ab==cd<=ab>=cd<>ab; print(ab); }\n"), {},
       compiles({{"kodikas.dat", "_ab sword ? \n_cd sword ? \n"}})},
      {"inputs", "no_final_newline_inside_a_name", text("{ int abc"), {}, fails(1, kSyntaxError, "{ int abc")},
      {"inputs", "no_final_newline_after_an_unknown_byte", text("{ }#"), {},
       compiles(emptyProgramFiles(), "{ }" + unknown('#') + kEmptyBlockDump)},

      // --- limits: token lengths, the parser stack, the semantic stack ---
      {"limits", "name_of_80_characters", text("{ int " + a80 + ";\n" + a80 + " = 1;\n}\n"), {},
       compiles({{"kodikas.dat", "_" + a80.substr(0, 32) + " sword ? \n"}})},
      {"limits", "constant_of_80_characters", text("{ int a;\na = " + digits(80) + ";\nprint(a);\n}\n"), {},
       compiles({{"kodikas.dat", "_a sword ? \n"}})},
      {"limits", "name_of_81_characters", text("{ int " + letters(81) + "; }\n"), {}, fails(2, kLongToken, "{ int ")},
      {"limits", "constant_of_81_characters", text("{ int a; a = " + d81 + "; }\n"), {},
       fails(2, kLongToken, "{ int a; a = ")},
      {"limits", "name_of_81_letters_and_digits_first",
       [] {
         std::string s = "x";
         for (int i = 0; i < 80; ++i) s += static_cast<char>(i % 2 ? 'q' : '7');
         return s;
       },
       {}, fails(2, kLongToken, "")},
      {"limits", "constant_of_81_at_end_without_newline", text("{ " + d81), {}, fails(2, kLongToken, "{ ")},
      {"limits", "name_of_a_million_letters", [] { return "{ int a;\n" + letters(1000000); }, {},
       fails(2, kLongToken, "{ int a;\n")},
      {"limits", "names_of_80_split_by_an_unknown_byte", text("{ int " + a80 + "_" + b80 + "; }"), {},
       fails(1, kSyntaxError, "{ int " + a80 + unknown('_') + b80)},
      {"limits", "parentheses_594_deep", text("{" + std::string(594, '(') + "1" + std::string(594, ')') + ";}\n"),
       {.stackKiB = 512}, compiles(emptyProgramFiles())},
      // The 600th entry would be pushed when the first ")" is shifted.
      {"limits", "parentheses_595_deep", text("{" + std::string(595, '(') + "1" + std::string(595, ')') + ";}\n"), {},
       fails(1, kStackOverflow, listingThrough(")"))},
      // Each block holds "{" and its statement sequence: 4 + 2 * 297 entries, and the
      // innermost "}" makes 599.
      {"limits", "blocks_297_deep", text("{" + std::string(297, '{') + std::string(298, '}')), {.stackKiB = 512},
       compiles(emptyProgramFiles())},
      {"limits", "blocks_298_deep", text("{" + std::string(298, '{') + std::string(299, '}')), {},
       fails(1, kStackOverflow, listingThrough("}"))},
      {"limits", "blocks_opened_without_end", text(std::string(100000, '{')), {},
       fails(1, kStackOverflow, listingOfFirst(300))},
      // About 250 entries on the semantic stack while the assignment is parsed.
      {"limits", "semantic_stack_250_nested_blocks",
       text("{ int x;\n" + std::string(250, '{') + " x = 1; " + std::string(250, '}') + "\n}\n"), {},
       compiles({{"kodikas.dat", "_x sword ? \n"}, {"kodikas.cod", instr("mov _x,1")}})},
      {"limits", "semantic_stack_250_chained_assignments", text("{ int a; " + repeat("a = ", 250) + "1; }\n"), {},
       compiles({{"kodikas.dat", "_a sword ? \n"}})},
      {"limits", "semantic_stack_150_pending_left_operands",
       text("{ int a; print(" + repeat("a + (", 150) + "a" + std::string(150, ')') + "); }\n"), {},
       compiles({{"kodikas.dat", "_a sword ? \n"}})},

      // --- large: giants under a small stack; their dumps are gigabytes, so stdout is /dev/null ---
      // a + a is mov ax,_a; add ax,_a; each further term pushes the sum as a left operand and
      // pops it back (the window drops the pair) before add ax,_a.
      {"large", "expression_of_20000_variable_terms",
       [] {
         std::string s = "{ int a;\nprint(a";
         for (int i = 1; i < 20000; ++i) s += i % 32 ? "+a" : "\n+a";
         return s + ");\n}\n";
       },
       giant,
       compiles({{"kodikas.dat", "_a sword ? \n"},
                 {"kodikas.cod", instr("mov ax,_a") + repeat(instr("add ax,_a"), 19999) + instr("push ax") +
                                     instr("push 10") + instr("call _PrintInt") + instr("add sp,4")}},
                unseen)},
      {"large", "expression_of_20000_constant_terms",
       [] {
         std::string s = "{ print(1";
         for (int i = 1; i < 20000; ++i) s += i % 32 ? "+1" : "\n+1";
         return s + "); }\n";
       },
       giant,
       compiles({{"kodikas.dat", ""},
                 {"kodikas.cod", instr("mov ax,20000") + instr("push ax") + instr("push 10") +
                                     instr("call _PrintInt") + instr("add sp,4")}},
                unseen)},
      {"large", "flat_program_of_20000_statements", [] { return "{ int a;\n" + repeat("print(a);\n", 20000) + "}\n"; },
       giant, compiles({{"kodikas.dat", "_a sword ? \n"}, {"kodikas.cod", repeat(kPrintA, 20000)}}, unseen)},
      // 10^6 statements, ten to a block, blocks six deep.
      {"large", "million_statements_in_nested_blocks", [] { return "{" + nestedBlocks(6, 10) + "}\n"; }, giant,
       compiles({{"kodikas.dat", ""}, {"kodikas.cod", repeat(instr("nop"), 1000000)}}, unseen)},
      {"large", "unknown_bytes_then_a_syntax_error_far_into_a_file",
       [=] {
         return lead() + "a = a @ + 1;\na = a " + std::string(1, '\0') + "+ 1;\n" + repeat("print(a);\n", 100000) +
                "a = ;\n}\n";
       },
       {}, fails(1, kSyntaxError, listingThrough("a = ;"))},
      {"large", "name_of_81_far_into_a_file", [=] { return lead() + "a = " + letters(81) + ";\n}\n"; }, {},
       fails(2, kLongToken, listingBefore(letters(81)))},
      {"large", "blank_run_of_3_MiB_then_a_syntax_error",
       [=] { return lead() + std::string(3 << 20, ' ') + "\n\t\n" + "a = ;\n}\n"; }, {},
       fails(1, kSyntaxError, listingThrough("a = ;"))},
      // The name's action runs before "=" is read: the listing ends with it.
      {"large", "undeclared_name_far_into_a_file", [=] { return lead() + "b = 1;\n}\n"; }, {},
       semanticError(listingThrough("b", "Identifier not declared\n"))},
      {"large", "white_space_run_of_8_MiB",
       [] {
         const std::string cycle = " \t\r\f\n   \n\n";
         return "{" + repeat(cycle, (8 << 20) / cycle.size()) + "}";
       },
       {}, compiles(emptyProgramFiles(), wholeListingThen(kEmptyBlockDump))},
      {"large", "newlines_only_8_MiB", [] { return std::string(8 << 20, '\n'); }, {},
       compiles(emptyProgramFiles(), wholeListingThen(kEmptyProgramDump))},
      {"large", "white_space_of_8_MiB_then_a_long_name", [] { return "{" + std::string(8 << 20, ' ') + letters(81); },
       {}, fails(2, kLongToken, "{" + std::string(8 << 20, ' '))},
      {"large", "unknown_bytes_1_MiB", [] { return "{" + std::string(1 << 20, '#') + "}"; }, {},
       compiles(emptyProgramFiles(), "{" + repeat(unknown('#'), 1 << 20) + "}" + kEmptyBlockDump)},

      // --- streams ---
      {"streams", "standard_input_closed", {}, {.in = In::Closed}, fails(2, kReadFailed, "")},
      {"streams", "standard_input_a_directory", {}, {.in = In::Directory}, fails(2, kReadFailed, "")},
      {"streams", "standard_output_dev_full_and_a_syntax_error", text("{ int a; a = ; }"), {.out = Out::DevFull},
       fails(1, containing("standard output"), unseen)},  // the syntax error may be told too
      {"streams", "standard_error_dev_full_and_a_syntax_error", text("{ int a; a = ; }"), {.err = Err::DevFull},
       fails(1, unseen, "{ int a; a = ;")},
      {"streams", "standard_error_dev_full_and_a_program", text(small), {.err = Err::DevFull},
       {Expect::Kind::Outcome, 0, wholeListingThenADump, unseen, programA}},

      // --- files: what cannot be written is reported, and the earlier files survive ---
      {"files", "read_only_working_directory", text(small), {.before = Before::ReadOnly}, cannotWrite("")},
      {"files", "read_only_empty_working_directory", text(small), {.before = Before::ReadOnlyEmpty}, cannotWrite("")},
      {"files", "output_name_taken_by_a_directory", text(small), {.before = Before::NameTakenByDirectory},
       cannotWrite("kodikas.cod")},
      // A file cannot grow past 4 KiB, as on a full disk; kodikas.cod needs about 200 KiB.
      {"files", "output_file_cannot_grow", text("{ int a;\n" + repeat("print(a);\n", 4000) + "}\n"),
       {.out = Out::DevNull, .fileSizeLimit = 4096}, cannotWrite("kodikas.cod", unseen)},
      {"files", "earlier_files_replaced_by_a_run", text(small), {}, compiles(programA)},
  };

  // Noise whose first token is not "{" ends the parse at that token. Any other noise is held
  // to what holds for every input: a status of 0, 1 or 2 with its message, a listing that
  // echoes the input, and no file unless the program was accepted.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    const auto input = [seed, any] { return randomBytes(seed, 65536, any); };
    const std::string in = input(), first = firstToken(in);
    const bool parsed = first.empty() || first == "{" || first.size() > 80;
    rows.insert(
        rows.begin() + seed - 1,
        {"inputs",
         "random_bytes_seed_" + std::to_string(seed),
         input,
         {},
         parsed ? noise : fails(1, kSyntaxError, listingOfFirst(in.find(first) + first.size()))});
  }
  for (const char* f : kFiles)
    rows.push_back({"files",
                    std::string("read_only_") + f,
                    text(small),
                    {.before = Before::ReadOnlyFile, .file = f},
                    cannotWrite(f)});

  // However little memory there is, the run ends with a status and keeps the no-loss rule.
  // The address-space limits sweep the range in which the parse, the dump or the generator
  // runs out; the sanitizers reserve far more address space than any of these, so the group
  // is left out of the sanitizer build.
  for (int mib = 6; mib <= 48; mib += 2) {
    const Setup limited = {.out = Out::DevNull, .addressSpaceMiB = mib};
    rows.push_back({"memory", "expression_of_20000_terms_in_" + std::to_string(mib) + "_MiB",
                    [] { return "{ int a;\nprint(a" + repeat("+a", 19999) + ");\n}\n"; }, limited,
                    survives});
    rows.push_back({"memory", "flat_program_of_20000_statements_in_" + std::to_string(mib) + "_MiB",
                    [] { return "{ int a;\n" + repeat("print(a);\n", 20000) + "}\n"; }, limited,
                    survives});
  }

  // The listing cannot be written: one line on standard error names the stream, the status
  // is 1, and the earlier files stay as they were.
  for (Out o : {Out::DevFull, Out::UnreadPipe, Out::Closed}) {
    const std::string where = o == Out::DevFull      ? "dev_full"
                              : o == Out::UnreadPipe ? "closed_pipe"
                                                     : "closed";
    for (int big = 0; big < 2; ++big)
      rows.push_back({"streams",
                      "standard_output_" + where + (big ? "_long_listing" : "_short_program"),
                      text(big ? bigListing : small),
                      {.out = o},
                      cannotWrite("standard output", unseen)});
  }

  // The same inputs through a pipe that delivers them piecemeal: the results must not change.
  for (const char* name :
       {"nul_bytes_around_tokens", "every_byte_that_starts_no_token_in_a_block",
        "no_final_newline_after_a_program", "name_of_80_characters", "name_of_81_characters",
        "names_of_80_split_by_an_unknown_byte", "operators_of_two_characters"}) {
    for (const Row& r : std::vector<Row>(rows)) {
      if (r.name != name) continue;
      Row t = r;
      t.group = "streams";
      t.name = r.name + "_trickled";
      t.how.in = In::Trickle;
      rows.push_back(t);
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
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
  const std::vector<Row> rows = table();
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
