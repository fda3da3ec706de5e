// Code generation on a thread of its own, beside the parse and the dump. Private to the driver.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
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
//
// When the parse is split in two halves, a second generator may take the second half's units
// on a thread of its own (startSecond()). It starts with an empty window, so its code is right
// only from where the first generator, going on into the second half, is left in the same
// state as it: the first stops there without writing what it holds, and the second's code
// from that point on follows the first's in kodikas.cod. Where that point is not found, or
// the second generator fails or reports anything, the whole tree is generated again here, in
// one walk, so that what the run writes and raises is always what one generator would.
class Generation {
 public:
  // Kinds of end to a split, for tests and measurements.
  enum class Split { None, Joined, Dropped, Again };

  // With `lines`, each line of kodikas.cod appends the index of the unit it comes from.
  // `snapshots` bounds how far into the second half the two generators' states are compared.
  explicit Generation(OutputFiles& files, std::vector<std::uint32_t>* lines = nullptr,
                      std::size_t snapshots = kSnapshots);
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;
  ~Generation();  // stops the threads, if they still run, and joins them

  // Starts the generator before the parse: the parser hands it each unit through the sink
  // returned. Null when no thread could be had; the generator then waits for the whole tree.
  UnitSink* startWithParse();
  // After startWithParse() succeeded, before parsed(): starts the second generator, which
  // takes the second half's units through the sink returned (it stays valid, and may be fed
  // to no effect after dropSecond(), until the generation is destroyed). Null when there is no
  // thread for it, or lines are tagged; nothing changes then.
  UnitSink* startSecond();
  // Before parsed(): the second half holds the rest of the program's units, whose first ones
  // (as many as the snapshots, or all of them if fewer) are these, in order.
  // With `all`, these are every unit of the second half.
  void joined(std::vector<const AstNode*> firstUnits, bool all = false);
  // Before parsed(): the second half is not the program's; every unit comes through the
  // first sink.
  void dropSecond();
  // The parse has built the whole tree; both sinks have all their units. Without joined() or
  // dropSecond() before it, the whole tree is generated again after the first half.
  void parsed(const AstNode* root);
  // Waits for the generator (or runs it here, when it has no thread), writes what it reported
  // to `out` and raises its error. Returns whether kodikas.dat holds anything.
  bool finish(Sink& out);

  // After finish(): how the split ended, and where the two halves' code met (the count of
  // the second half's units the first generator took).
  Split split() const { return split_; }
  std::size_t metAfter() const { return metAfter_; }

  static constexpr std::size_t kSnapshots = 256;

 private:
  struct Second;
  struct Walk;
  void start();
  void generate();
  bool generateSplit();
  void generateAgain();
  void stopSecond();

  OutputFiles& files_;
  std::vector<std::uint32_t>* lines_;
  std::size_t snapshots_;
  UnitQueue queue_;
  bool fromQueue_ = false;
  const AstNode* root_ = nullptr;
  std::string notes_;  // what the generator reports, held until finish()
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
  std::uint64_t dataSize_ = 0;
  std::unique_ptr<Second> second_;
  // What the driver decided about the second half, read by the first generator once its
  // queue is closed.
  std::mutex decision_;
  Split decided_ = Split::None;
  std::vector<const AstNode*> firstUnits_;
  bool allUnits_ = false;
  Split split_ = Split::None;
  std::size_t metAfter_ = 0;
  std::thread thread_;
};

}  // namespace i16c
