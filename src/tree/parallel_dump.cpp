#include "tree/parallel_dump.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "tree/dump_lines.h"

namespace i16c {

namespace {

// The parallel dump. The tree is cut, in pre-order, into items of about kItemBytes of
// expected output: whole subtrees where they are small enough, single lines along the way
// down to them. Helpers take items in order and render each into blocks; the caller writes the
// blocks of item 0, then item 1, and so on, handing each block back for reuse. Only the item
// being written may hold blocks beyond the limit, so memory stays bounded however the work is
// spread, and the item being written never waits for a block.
class ParallelDump {
 public:
  static constexpr std::size_t kBlock = std::size_t{256} << 10;
  static constexpr std::uint64_t kItemBytes = std::uint64_t{128} << 10;
  static constexpr std::uint64_t kLineGuess = 16;  // the text after a line's blanks, about

  ParallelDump(const AstNode* root, long indent) { cut(root, indent); }
  ParallelDump(const ParallelDump&) = delete;
  ParallelDump& operator=(const ParallelDump&) = delete;
  ~ParallelDump() {
    stopHelpers();
    for (char* b : pool_) delete[] b;
    for (Item& it : items_)
      for (Block& b : it.ready) delete[] b.data;
  }

  // Starts up to `helpers` threads; false when none could be had.
  bool start(unsigned helpers) {
    limit_ = 4 * helpers;
    waits_ = std::make_unique<Wait[]>(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this, i] { help(waits_[i]); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }

  void write(Sink& out) {
    for (std::size_t k = 0; k < items_.size(); ++k) {
      for (;;) {
        std::vector<Block> got;
        bool done;
        {
          std::unique_lock lock(mutex_);
          written_.wait(lock, [&] { return !items_[k].ready.empty() || items_[k].done || error_; });
          if (error_) {
            lock.unlock();
            stopHelpers();
            std::rethrow_exception(error_);
          }
          got.swap(items_[k].ready);
          done = items_[k].done;
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
          try {
            out.putBlock(std::string_view(got[i].data, got[i].used));
          } catch (...) {
            std::lock_guard lock(mutex_);
            for (std::size_t j = i; j < got.size(); ++j) pool_.push_back(got[j].data);
            held_ -= got.size() - i;
            throw;
          }
          std::lock_guard lock(mutex_);
          pool_.push_back(got[i].data);
          --held_;
          wake([](const Wait&) { return true; });
        }
        if (done) break;
      }
      std::lock_guard lock(mutex_);
      writing_ = k + 1;
      // The next item's helper may be waiting for a block; now it need not.
      wake([&](const Wait& w) { return w.item == writing_; });
    }
  }

 private:
  struct Block {
    char* data;
    std::size_t used;
  };
  struct Item {
    std::vector<DumpEntry> entries;
    std::vector<Block> ready;  // rendered, not yet written
    bool done = false;
  };
  struct Stop {};

  // A block being filled by a helper, with the writer's interface.
  // Each helper waits on its own condition, so that freeing a block or moving on to the next
  // item wakes the one helper it concerns, not all of them.
  struct Wait {
    std::condition_variable cv;
    std::size_t item = 0;
    bool waiting = false;
  };

  struct Out {
    ParallelDump& d;
    Wait& w;
    std::size_t item;
    Block b;
    void blanks(std::size_t n) {
      while (n > 0) {
        if (b.used == kBlock) pass();
        std::size_t k = std::min(n, kBlock - b.used);
        std::memset(b.data + b.used, ' ', k);
        b.used += k;
        n -= k;
      }
    }
    char* room(std::size_t n) {
      if (n > kBlock - b.used) pass();
      return b.data + b.used;
    }
    char* roomEnd() { return b.data + kBlock; }
    void advance(std::size_t n) { b.used += n; }
    void put(std::string_view s) {
      char* p = room(s.size());
      std::memcpy(p, s.data(), s.size());
      advance(s.size());
    }
    void pass() {
      d.hand(item, b, false);
      b = {d.takeBlock(w, item), 0};
    }
  };

  void cut(const AstNode* root, long indent) {
    std::vector<DumpEntry> todo{{root, indent}};
    Item item;
    std::uint64_t weight = 0;
    while (!todo.empty()) {
      DumpEntry e = todo.back();
      todo.pop_back();
      const std::uint64_t lineBytes =
          static_cast<std::uint64_t>(std::max(e.indent, 0L)) + kLineGuess;
      const std::uint64_t whole = e.node->size * lineBytes;
      if (whole <= kItemBytes) {
        weight += whole;
      } else {
        e.whole = false;
        weight += lineBytes;
        for (int i = e.node->children() - 1; i >= 0; --i)
          if (const AstNode* c = e.node->child(i)) todo.push_back({c, e.indent + 3});
      }
      item.entries.push_back(e);
      if (weight >= kItemBytes) {
        items_.push_back(std::move(item));
        item = Item{};
        weight = 0;
      }
    }
    if (!item.entries.empty()) items_.push_back(std::move(item));
  }

  // Under the lock: wakes the first waiting helper that `which` picks.
  template <class Pick>
  void wake(Pick which) {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      Wait& w = waits_[i];
      if (w.waiting && which(w)) {
        w.waiting = false;
        w.cv.notify_one();
        return;
      }
    }
  }

  void wakeAll() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      waits_[i].waiting = false;
      waits_[i].cv.notify_one();
    }
  }

  char* takeBlock(Wait& w, std::size_t item) {
    std::unique_lock lock(mutex_);
    w.item = item;
    while (!(quit_ || held_ < limit_ || item == writing_)) {
      w.waiting = true;
      w.cv.wait(lock);
    }
    w.waiting = false;
    if (quit_) throw Stop{};
    ++held_;
    if (!pool_.empty()) {
      char* b = pool_.back();
      pool_.pop_back();
      return b;
    }
    lock.unlock();
    return new char[kBlock];
  }

  void hand(std::size_t item, Block& b, bool done) {
    bool writing;
    {
      std::lock_guard lock(mutex_);
      if (b.used > 0) {
        items_[item].ready.push_back(b);
      } else {
        pool_.push_back(b.data);
        --held_;
      }
      b.data = nullptr;
      items_[item].done = done;
      writing = item == writing_;
    }
    // Only the item being written is waited for; the others are found ready when its turn comes.
    if (writing) written_.notify_one();
  }

  void help(Wait& w) {
    DumpStack todo;
    Out out{*this, w, 0, {nullptr, 0}};
    try {
      for (;;) {
        const std::size_t k = next_.fetch_add(1);
        if (k >= items_.size()) return;
        out.item = k;
        out.b = {takeBlock(w, k), 0};
        for (const DumpEntry& e : items_[k].entries) {
          if (e.whole)
            dumpSubtree<Out, DumpFetch::Near>(out, todo, e.node, e.indent);
          else
            dumpLine(out, e.node, e.indent);
        }
        hand(k, out.b, true);
      }
    } catch (const Stop&) {
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      quit_ = true;
    }
    delete[] out.b.data;
    written_.notify_one();
    wakeAll();
  }

  void stopHelpers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wakeAll();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  std::vector<Item> items_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable written_;  // the writer waits here for the item being written
  std::unique_ptr<Wait[]> waits_;    // one for each helper
  std::vector<char*> pool_;
  std::size_t held_ = 0;  // out of the pool: being filled or waiting to be written
  std::size_t limit_ = 0;
  std::size_t writing_ = 0;
  bool quit_ = false;
  std::exception_ptr error_;
};

// Below this many nodes the threads cost more than they save.
constexpr std::uint32_t kParallelNodes = 1u << 16;

}  // namespace

bool dumpInParallel(Sink& out, const AstNode* root, long indent) {
  if (root->size < kParallelNodes) return false;
  const unsigned cpus = usableCpus();
  // The generator and the writer keep a processor each. Beyond eight helpers the dump is no
  // faster (the memory, not the processors, sets its pace) and each holds four blocks more.
  const unsigned helpers = cpus > 3 ? std::min(cpus - 2, 8u) : 1;
  ParallelDump dump(root, indent);
  if (!dump.start(helpers)) return false;
  dump.write(out);
  return true;
}

}  // namespace i16c
