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

// cases/*.case, sorted by name. A case file:
//   # comment lines
//   --- source      the program
//   --- input       its standard input, optional (each line ends in LF)
//   --- output      the lines print() writes, optional (empty when absent)
//   --- errors      the lines on standard error, optional
//   --- status      the exit status, optional (0 when absent)
//   --- outcome     "divide fault" etc. when the run ends in a fault, optional
std::vector<Case> execCases(const std::string& dir);

// The cases of runtime.table (its header says how they are written).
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
