// Memory for what lives until the end of the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace i16c {

class FaultIn;
class Prefault;

// Tree nodes and attribute records come from large blocks, never freed one by one, so a
// million statements cost their struct sizes and little more.
class Arena {
 public:
  // Blocks mapped as the run grows; or one large reservation of address space taken at the
  // start, its pages faulted in ahead of use by helper threads (Helpers) or, for one
  // processor, by the allocating thread as it reaches each huge page (Here). Where the
  // reservation cannot be had (a limit on the address space, strict overcommit), blocks.
  enum class Pages { Blocks, Helpers, Here };
  explicit Arena(Pages pages = Pages::Blocks);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Aligned for pointers; throws Fatal "Out of memory".
  void* allocate(std::size_t size) { return take<8>(size); }
  // Aligned for 32-bit fields only: the tree's nodes, whose slots are 4 bytes each.
  void* allocateSmall(std::size_t size) { return take<4>(size); }
  // For a caller that tests for room once, where it has nothing of its own to keep across a
  // call, and then takes without a test: whether allocateSmall(size) would take from the
  // current block without refilling, and that take. `size` is a multiple of 4.
  bool hasRoom(std::size_t size) const { return size <= left_; }
  void* takeInRoom(std::size_t size) {
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }
  // Whether the large reservation was had.
  bool reserved() const { return reservation_ != nullptr; }
  // A second arena for a tree built on another thread, in the reservation's next part: each
  // part is small enough that a node of one reaches anything in the other through a slot.
  // This arena keeps the first part. Null without the reservation, or once this arena has
  // used its first part. The second arena must go before this one.
  std::unique_ptr<Arena> splitOff();
  // Once nothing more is allocated for a while: stops faulting pages in ahead and gives back
  // the whole pages faulted in beyond the allocations. Allocating again is still right.
  void releaseAhead();

 private:
  template <std::size_t Align>
  void* take(std::size_t size) {
    size = (size + 3) & ~std::size_t{3};
    std::size_t pad = Align == 8 ? reinterpret_cast<std::uintptr_t>(next_) & 4 : 0;
    if (size + pad > left_) {
      refill(size + 4);
      pad = Align == 8 ? reinterpret_cast<std::uintptr_t>(next_) & 4 : 0;
    }
    void* p = next_ + pad;
    next_ += pad + size;
    left_ -= pad + size;
    return p;
  }
  struct Part {};
  Arena(Part, unsigned char* from, unsigned char* to);
  void reserve(Pages pages);
  void refill(std::size_t size);
  void refillReserved(std::size_t size);
  std::vector<std::pair<void*, std::size_t>> blocks_;
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
  unsigned char* reservation_ = nullptr;  // its first huge page boundary
  unsigned char* reservationEnd_ = nullptr;
  bool inReservation_ = false;  // next_ lies in it
  std::size_t mapped_ = 0;      // the size of the last block mapped outside the reservation
  bool helpers_ = false;        // prefault_ is started once the allocations are large enough
  std::unique_ptr<Prefault> prefault_;
  std::unique_ptr<FaultIn> faultIn_;
};

}  // namespace i16c
