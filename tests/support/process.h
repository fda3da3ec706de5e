// Runs a program as a child process, the way the tests need the compiler run: standard input
// from a file, from bytes through a pipe (all at once or a few at a time) or closed; each output
// stream captured, sent to a file (/dev/null, /dev/full) or into a pipe nobody reads, or closed;
// in a chosen directory, with variables added to the environment, under resource limits, as
// another user, and stopped after a timeout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Input {
  enum class From { File, Bytes, Closed };
  From from = From::Closed;
  std::string path;      // File: opened read-only (a directory opens too, and fails on read)
  std::string bytes;     // Bytes: written into a pipe
  bool trickle = false;  // Bytes: in pieces of 1 to 13 bytes, with a pause after each

  static Input file(std::string path) { return {From::File, std::move(path), {}, false}; }
  static Input of(std::string bytes) { return {From::Bytes, {}, std::move(bytes), false}; }
  static Input trickled(std::string bytes) { return {From::Bytes, {}, std::move(bytes), true}; }
  static Input closed() { return {}; }
};

struct Output {
  enum class To { Capture, File, UnreadPipe, Closed };
  To to = To::Capture;
  std::string path;  // File: opened for writing, created and truncated

  static Output capture() { return {}; }
  static Output file(std::string path) { return {To::File, std::move(path)}; }
  static Output devNull() { return file("/dev/null"); }
  static Output devFull() { return file("/dev/full"); }
  static Output unreadPipe() { return {To::UnreadPipe, {}}; }  // every write fails with EPIPE
  static Output closed() { return {To::Closed, {}}; }
};

// Every member has a default, so designated initializers may name only the ones that matter.
struct RunOptions {
  std::vector<std::string> args{};  // after the program's name
  std::string cwd{};                // "" for the test's own
  std::vector<std::string> env{};   // NAME=value added to the inherited environment (or replacing
                                    // NAME there); NAME alone removes it
  Input in = Input::closed();
  Output out = Output::capture();
  Output err = Output::capture();
  long stackKiB = 0;         // RLIMIT_STACK, 0 for as inherited
  long addressSpaceMiB = 0;  // RLIMIT_AS, 0 for none
  long long fileSizeLimit =
      -1;  // RLIMIT_FSIZE in bytes (writes past it fail with EFBIG), -1 for none
  std::optional<unsigned> runAs{};  // user and group to switch to first (needs root)
  double timeoutSeconds = 60;
};

struct RunResult {
  std::string out, err;  // what was captured
  bool exited = false;   // ended through exit(); `status` holds its status
  int status = -1;
  int signal = 0;  // the signal that ended it, when not exited
  bool timedOut = false;
  double seconds = 0;
  std::string failure;  // why the child could not be started; empty when it ran
};

// The child ignores nothing it did not choose to: SIGPIPE is back at its default. The test
// itself ignores SIGPIPE from the first run that feeds standard input through a pipe on.
RunResult run(const std::string& program, const RunOptions& options);

// "exit status 1", "killed by signal 11 (Segmentation fault)", "timed out", ...
std::string describe(const RunResult& r);

}  // namespace support
