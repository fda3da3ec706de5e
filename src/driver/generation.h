// Code generation on a thread of its own, beside the parse and the dump. Private to the driver.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/sink.h"
#include "driver/output_files.h"
#include "driver/unit_queue.h"
#include "parser/parser.h"
#include "tree/tree.h"

namespace i16c {

// The generator reads only finished subtrees. Started with the parse, it takes each declaration
// and statement as the parser completes it; started after the parse, it walks the whole tree.
// Either way it overlaps the tree dump. What it would print or raise is held until finish(),
// which the driver calls once the dump is complete; a failed parse or dump discards it with the
// temporaries. The run looks exactly as if the phases had run one after the other.
class Generation {
 public:
  // With `lines`, each line of kodikas.cod appends the index of the unit it comes from.
  explicit Generation(OutputFiles& files, std::vector<std::uint32_t>* lines = nullptr)
      : files_(files), lines_(lines) {}
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;
  ~Generation();  // stops the thread, if it still runs, and joins it

  // Starts the generator before the parse: the parser hands it each unit through the sink
  // returned. Null when no thread could be had; the generator then waits for the whole tree.
  UnitSink* startWithParse();
  // The parse has built the whole tree.
  void parsed(const AstNode* root);
  // Waits for the generator (or runs it here, when it has no thread), writes what it reported
  // to `out` and raises its error. Returns whether kodikas.dat holds anything.
  bool finish(Sink& out);

 private:
  void start();
  void generate();

  OutputFiles& files_;
  std::vector<std::uint32_t>* lines_;
  UnitQueue queue_;
  bool fromQueue_ = false;
  const AstNode* root_ = nullptr;
  std::string notes_;  // what the generator reports, held until finish()
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
  std::uint64_t dataSize_ = 0;
  std::thread thread_;
};

}  // namespace i16c
