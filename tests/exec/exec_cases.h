// The execution tests' tables, read the same way for the emulator and for DOSBox: the programs
// of cases/*.case and the run-time module's cases of runtime.table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace i16c::exectest {

struct Case {
  std::string name;
  std::string source;              // an i16c program, or
  std::string assembler;           // a whole hand-written assembler program, when not empty
  std::string input;               // standard input, byte for byte
  std::string output;              // standard output, byte for byte (CR LF line ends)
  std::string errors;              // standard error, byte for byte
  std::string outcome = "exited";  // or the fault that ends the run
  int status = 0;                  // the exit status when it exits
  bool outputFails = false;        // every write to standard output fails
};

// Both tables are case files (tests/support/case_file.h). A run's sections:
//   note          what it is about, not checked
//   source        an i16c program, or
//   asm           a hand-written main (which sets no DS), instructions one or more to a line
//                 with "|" between them
//   input         its standard input, byte for byte; none when left out
//   output        the lines print() writes, each ending in CR LF there; none when left out
//   errors        the lines on standard error, likewise
//   status        the exit status; 0 when left out
//   outcome       "divide fault" etc. when the run ends in a fault
//   output-fails  (empty) every write to standard output fails
// Any other section, or a flag the reader does not take itself, is an error.

// cases/*.case, sorted by name; a file's one run is named after the file, a run of several
// after the file and the run.
std::vector<Case> execCases(const std::string& dir);

// The runs of runtime.table, by their names.
std::vector<Case> runtimeCases(const std::string& file);

// Text lines as the run-time module writes them: each LF becomes CR LF.
std::string dosLines(std::string_view text);

// A program as the compiler's five files give it, with these variables and instructions of
// main; DS is set only when there are variables, as the compiler does.
std::string asmProgram(const std::vector<std::string>& vars, const std::vector<std::string>& code,
                       const std::string& extraExtern = "");

// The integers in a text, for the reference evaluator.
std::vector<std::int64_t> integers(const std::string& text);

// The case's program, compiled or hand-written, ready to run.
harness::Execution build(const std::string& compiler, const Case& c);

// How one run ended, as the tables state it.
struct Ending {
  std::string outcome;  // "exited" or a fault
  int status = 0;
  std::string output, errors;
};
// What the reference evaluator says an i16c program's case must do, in the tables' terms.
Ending referenceEnding(const Case& c);

// Empty when the run is what the case says; otherwise what differs.
std::string compare(const Case& c, const Ending& e);

}  // namespace i16c::exectest
