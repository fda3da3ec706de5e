// The generator's stack of frames. Private to the generator: only what makes it fast.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace i16c {

// A stack of trivially copyable entries in one block, doubled when full. The top is one pointer:
// a push is a compare and a store, a pop a decrement, and the walk reads the top entry in place.
template <typename T>
class FrameStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kFirst = 64;

  FrameStack() : block_(new T[kFirst]), top_(block_.get()), end_(block_.get() + kFirst) {}
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  bool empty() const { return top_ == block_.get(); }
  T& back() { return top_[-1]; }
  void pop() { --top_; }
  // The new top entry, of undefined contents until written.
  T& push() {
    if (top_ == end_) [[unlikely]]
      grow();
    return *top_++;
  }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t size = static_cast<std::size_t>(end_ - block_.get());
    std::unique_ptr<T[]> larger(new T[2 * size]);
    std::memcpy(static_cast<void*>(larger.get()), block_.get(), size * sizeof(T));
    block_ = std::move(larger);
    top_ = block_.get() + size;
    end_ = block_.get() + 2 * size;
  }

  std::unique_ptr<T[]> block_;
  T* top_;
  T* end_;
};

}  // namespace i16c
