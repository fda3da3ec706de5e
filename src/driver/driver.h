// The run of the compiler: the phases in order, and how an error that ends it is reported.
#pragma once
#include <string>

#include "base/fatal.h"
#include "base/sink.h"

namespace i16c {

// What one run works with. `dir` is where the five files go.
struct RunConfig {
  int in = 0;
  int out = 1;
  int err = 2;
  std::string dir = ".";
  bool interactive = false;  // standard input is a terminal: read a line at a time
  // The phases one after another, as under a limit on the address space: no reading ahead, no
  // large reservation, the generator started after the parse, the dump on this thread.
  bool ordered = false;
};

// Runs the whole compiler once, the listing and the dump going to `out`. Any error that ends the
// run arrives as Fatal; no output file has been changed then.
void compile(const RunConfig& cfg, Sink& out);

// Prints a Fatal on its stream, after what `out` holds, and returns its status.
int report(const Fatal& f, Sink& out, Sink& err);

// compile and report together: the exit status of one run.
int run(const RunConfig& cfg);

}  // namespace i16c
