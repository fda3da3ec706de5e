// The queue between the parser and the generator's thread. Private to the driver.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parser/parser.h"
#include "tree/tree.h"

namespace i16c {

// The parser's units on their way to the generator's thread: a list of chunks that the parser
// appends to and the generator consumes, in order. The generator is woken once per batch of
// units, not once per unit.
class UnitQueue final : public UnitSink {
 public:
  UnitQueue() : tail_(new Chunk), head_(tail_) {}
  UnitQueue(const UnitQueue&) = delete;
  UnitQueue& operator=(const UnitQueue&) = delete;
  ~UnitQueue() {
    while (head_) {
      Chunk* next = head_->next.load();
      delete head_;
      head_ = next;
    }
  }

  // Parser side.
  void unit(const AstNode* subtree) override {
    if (tailUsed_ == kChunk) {
      auto* c = new Chunk;
      tail_->next.store(c, std::memory_order_release);
      tail_ = c;
      tailUsed_ = 0;
    }
    tail_->at[tailUsed_++] = subtree;
    if (++count_ % kBatch == 0) publish(0);
  }
  void close() { publish(kClosed); }
  void abort() {
    word_.fetch_or(kAborted);
    word_.notify_one();
  }

  // Generator side: the next unit, or null once the queue is closed and empty or aborted.
  const AstNode* next() {
    while (taken_ == seen_) {
      const std::uint64_t w = word_.load(std::memory_order_acquire);
      seen_ = w >> 2;
      if (taken_ < seen_) break;
      if (w & (kClosed | kAborted)) return nullptr;
      word_.wait(w);
    }
    if (headUsed_ == kChunk) {
      Chunk* next = head_->next.load(std::memory_order_acquire);
      delete head_;
      head_ = next;
      headUsed_ = 0;
    }
    ++taken_;
    return head_->at[headUsed_++];
  }
  bool aborted() const { return word_.load() & kAborted; }

 private:
  static constexpr std::size_t kChunk = 4096;
  static constexpr std::uint64_t kBatch = 1024;  // units per wake-up of the generator
  static constexpr std::uint64_t kClosed = 1, kAborted = 2;
  struct Chunk {
    const AstNode* at[kChunk];
    std::atomic<Chunk*> next{nullptr};
  };
  void publish(std::uint64_t flags) {
    word_.store(count_ << 2 | flags, std::memory_order_release);
    word_.notify_one();
  }
  // Each side's fields on cache lines of their own: the two threads must not pull one line
  // back and forth on every unit.
  alignas(64) std::atomic<std::uint64_t> word_{0};  // units published << 2 | closed | aborted
  alignas(64) Chunk* tail_;
  std::size_t tailUsed_ = 0;
  std::uint64_t count_ = 0;
  alignas(64) Chunk* head_;
  std::size_t headUsed_ = 0;
  std::uint64_t taken_ = 0, seen_ = 0;
};

}  // namespace i16c
