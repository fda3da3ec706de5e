// The run of the compiler: the phases in order, and how an error that ends it is reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/position.h"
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
  // On the ordered path, the arena still takes its large reservation (one processor, no limit
  // on the address space), and faults its pages in itself.
  bool reserveOrdered = false;
  std::string name = "<stdin>";  // the source's name in diagnostics
  // No listing and no dump on `out`; an error is one line on `err` with its place in the
  // source (shortForm), an unknown character a warning there. Statuses and files as ever.
  bool quiet = false;
  bool dot = false;  // the tree in Graphviz DOT in place of the indented dump
  // When set, a run that compiles fills it with one entry per line of kodikas.cod, in order:
  // where the first token of the statement that the line comes from begins.
  std::vector<SourcePos>* lineMap = nullptr;
  // A large program's second half may be parsed and generated on threads of its own: from a
  // regular file of this many bytes on, with this many processors. Tests lower both.
  std::uint64_t splitFrom = std::uint64_t{8} << 20;
  unsigned splitCpus = 2;
  // When set: whether the second half was parsed and generated apart, and joined.
  bool* splitJoined = nullptr;
};

// Runs the whole compiler once, the listing and the dump going to `out`, warnings (under
// quiet) to `err`. Any error that ends the run arrives as Fatal; no output file has been
// changed then.
void compile(const RunConfig& cfg, Sink& out, Sink& err);
void compile(const RunConfig& cfg, Sink& out);  // warnings dropped

// Prints a Fatal on its stream, after what `out` holds (under cfg.quiet, its short form on
// `err`), and returns its status.
int report(const Fatal& f, Sink& out, Sink& err, const RunConfig& cfg);
int report(const Fatal& f, Sink& out, Sink& err);

// compile and report together: the exit status of one run.
int run(const RunConfig& cfg);

// The command line after the program's name: options and FILE, then the run. `cfg` holds
// what the environment decided (the ordered path).
int command(int argc, const char* const* argv, RunConfig cfg);

}  // namespace i16c
