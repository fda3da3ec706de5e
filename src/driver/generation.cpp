#include "driver/generation.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>

#include "codegen/codegen.h"
#include "emitter/emitter.h"

namespace i16c {

// The second half's generator: its code goes to a spare file, and after each of its first
// units it leaves a copy of its state for the first generator to compare its own with.
struct Generation::Second {
  struct Snapshot {
    PeepWindow::Pending pending;
    CodeGenerator::State state;
    std::uint64_t written = 0;  // the code's bytes so far
  };
  explicit Second(std::size_t snapshots) : snaps(snapshots) {}

  void run(OutputFiles& files);
  // Waits until snapshot j is there or the generator is done; returns the progress word.
  std::uint64_t waitFor(std::size_t j) const {
    std::uint64_t w = progress.load(std::memory_order_acquire);
    while ((w >> 2) <= j && !(w & kDone)) {
      progress.wait(w, std::memory_order_acquire);
      w = progress.load(std::memory_order_acquire);
    }
    return w;
  }
  void halt() {
    stop = true;
    queue.abort();
  }

  static constexpr std::uint64_t kDone = 1, kWhole = 2;
  UnitQueue queue;
  std::atomic<bool> stop{false};
  std::vector<Snapshot> snaps;
  std::atomic<std::uint64_t> progress{0};  // snapshots taken << 2 | whole | done
  std::thread thread;
};

void Generation::Second::run(OutputFiles& files) {
  std::uint64_t taken = 0;
  bool whole = false;
  try {
    // Data lines or notes from the second half would have to go among the first half's:
    // either sends the run back to one generator.
    std::string data, notes;
    Sink dataOut(&data), notesOut(&notes);
    Sink& code = files.openSpare(CODE);
    code.stopWhen(&stop);
    PeepWindow window(code);
    window.reset();
    CodeGenerator gen(window, dataOut, notesOut);
    while (const AstNode* unit = queue.next()) {
      gen.generate(unit);
      if (taken < snaps.size()) {
        snaps[taken] = {window.snapshot(), gen.state(), code.written()};
        progress.store(++taken << 2, std::memory_order_release);
        progress.notify_all();
      }
    }
    if (!queue.aborted()) {
      window.flush();
      files.flushSpare();
      whole = dataOut.written() == 0 && notesOut.written() == 0;
    }
  } catch (...) {
    // The first generator meets the same error, or none, when it does the whole tree again.
  }
  // Nothing here is touched past this point: the first generator may take the file now.
  progress.store(taken << 2 | (whole ? kWhole : 0) | kDone, std::memory_order_release);
  progress.notify_all();
}

Generation::Generation(OutputFiles& files, std::vector<std::uint32_t>* lines, std::size_t snapshots)
    : files_(files), lines_(lines), snapshots_(snapshots) {}

Generation::~Generation() {
  if (second_) second_->halt();  // first: the first generator may be waiting on it
  if (thread_.joinable()) {
    stop_ = true;
    queue_.abort();
    thread_.join();
  }
  if (second_ && second_->thread.joinable()) second_->thread.join();
}

void Generation::start() {
  try {
    thread_ = std::thread(&Generation::generate, this);
  } catch (const std::system_error&) {
  }
}

UnitSink* Generation::startWithParse() {
  fromQueue_ = true;
  start();
  if (thread_.joinable()) return &queue_;
  fromQueue_ = false;
  return nullptr;
}

UnitSink* Generation::startSecond() {
  if (!fromQueue_ || lines_ || second_ || snapshots_ == 0) return nullptr;
  auto second = std::make_unique<Second>(snapshots_);
  try {
    second->thread = std::thread(&Second::run, second.get(), std::ref(files_));
  } catch (const std::system_error&) {
    return nullptr;
  }
  second_ = std::move(second);
  return &second_->queue;
}

void Generation::joined(std::vector<const AstNode*> firstUnits, bool all) {
  if (!second_) return;
  std::lock_guard lock(decision_);
  decided_ = Split::Joined;
  firstUnits_ = std::move(firstUnits);
  allUnits_ = all;
}

void Generation::dropSecond() {
  if (!second_) return;
  {
    std::lock_guard lock(decision_);
    decided_ = Split::Dropped;
  }
  stopSecond();
}

void Generation::stopSecond() {
  second_->halt();
  if (second_->thread.joinable()) second_->thread.join();
  files_.dropSpare();
}

void Generation::parsed(const AstNode* root) {
  root_ = root;
  if (second_) second_->queue.close();
  queue_.close();
  if (!fromQueue_) start();
}

bool Generation::finish(Sink& out) {
  if (thread_.joinable())
    thread_.join();
  else
    generate();
  if (second_) stopSecond();
  out.put(notes_);
  if (error_) std::rethrow_exception(error_);
  return dataSize_ > 0;
}

void Generation::generate() {
  try {
    if (!generateSplit() && !stop_) generateAgain();
  } catch (...) {
    error_ = std::current_exception();
  }
}

// The notes, data and code of one walk, the window in front of the code.
struct Generation::Walk {
  explicit Walk(Generation& g)
      : g(g), notes(&g.notes_), data(g.files_.open(DATA)), code(g.files_.open(CODE)), window(code) {
    data.stopWhen(&g.stop_);
    code.stopWhen(&g.stop_);
    window.reset();
  }
  // After the window's last lines: closes both files.
  void done() {
    g.dataSize_ = data.written();
    g.files_.close(CODE);
    g.files_.close(DATA);
    notes.flush();
  }
  Generation& g;
  Sink notes;
  Sink& data;
  Sink& code;
  PeepWindow window;
};

// Returns false when the whole tree is to be generated again.
bool Generation::generateSplit() {
  Walk walk(*this);
  Sink& notes = walk.notes;
  Sink& dataOut = walk.data;
  PeepWindow& window = walk.window;
  window.tagLines(lines_);
  const bool tag = lines_ != nullptr;
  if (fromQueue_) {
    bool tookAll = false;  // every unit of the second half, here
    CodeGenerator gen(window, dataOut, notes, tag);
    while (const AstNode* unit = queue_.next()) gen.generate(unit);
    if (queue_.aborted()) return true;
    if (second_) {
      Split decided;
      std::vector<const AstNode*> units;
      bool all;
      {
        std::lock_guard lock(decision_);
        decided = decided_;
        units = std::move(firstUnits_);
        all = allUnits_;
      }
      Split how = decided == Split::None ? Split::Again : decided;
      if (how == Split::Joined) {
        // Goes on into the second half until its state is the second generator's after as
        // many units; from there on the two would write the same.
        Second& s = *second_;
        if (all && units.size() <= snapshots_) {
          // These are all of the second half's units, few: taken here, they complete the code
          // without the second generator's.
          for (const AstNode* unit : units) gen.generate(unit);
          second_->halt();  // its spare goes in finish()
          tookAll = true;
        }
        bool met = tookAll ||
                   (window.matches(PeepWindow::Pending{}) && gen.state() == CodeGenerator::State{});
        std::uint64_t from = 0;
        const std::size_t n = std::min(units.size(), snapshots_);
        for (std::size_t j = 0; !met && j < n; ++j) {
          gen.generate(units[j]);
          if ((s.waitFor(j) >> 2) <= j) break;  // the second generator stopped short
          const Second::Snapshot& snap = s.snaps[j];
          if (snap.state.depth == 0 && gen.state() == snap.state && window.matches(snap.pending)) {
            met = true;
            from = snap.written;
            metAfter_ = j + 1;
          }
        }
        if (!tookAll && (!met || !(s.waitFor(SIZE_MAX) & Second::kWhole))) how = Split::Again;
        if (how == Split::Joined && !tookAll) {
          // What the first window holds is what the second one wrote from `from` on.
          files_.appendSpare(CODE, from);
          files_.dropSpare();
        }
      }
      split_ = how;
      if (how == Split::Again) {
        second_->halt();
        return false;
      }
    }
    if (split_ != Split::Joined || tookAll) window.flush();
  } else {
    genProgram(root_, window, dataOut, notes, tag);
    window.flush();
  }
  walk.done();
  return true;
}

// The whole tree in one walk, as if the parse had not been split.
void Generation::generateAgain() {
  files_.discard(CODE);
  files_.discard(DATA);
  notes_.clear();
  Walk walk(*this);
  genProgram(root_, walk.window, walk.data, walk.notes);
  walk.window.flush();
  walk.done();
}

}  // namespace i16c
