// Asking early for the cache lines of the subtree a walk (the generator's, the dump's) is about
// to take; only a hint to the processor, it changes nothing that is read.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tree/tree.h"

namespace i16c {

// The parser allocates a subtree's nodes one after another and its root last, so a subtree
// mostly lies in the bytes just below its root; a walk meets the root first and would
// otherwise wait for one node after another. This asks for those bytes, at most kMaxBytes below
// each root, remembering what it has asked for so that nested subtrees cost a compare or two.
// The addresses are only ever prefetched, never read: a guess that is wrong costs nothing else.
// With Ahead, a region of its own also asks for that many bytes above its root: a walk that
// goes on to the next statement finds it there, as the parser put it right after this one.
template <std::uintptr_t Ahead>
class SubtreePrefetchOf {
 public:
  static constexpr std::uintptr_t kLine = 64;
  static constexpr std::uintptr_t kMaxBytes = 2048;
  static constexpr std::uintptr_t kBytesPerNode = 16;  // the largest node
  // The nodes of the largest subtree that one call covers.
  static constexpr std::uint32_t kMaxNodes = kMaxBytes / kBytesPerNode;

  void below(const AstNode* n) {
    const auto top = reinterpret_cast<std::uintptr_t>(n) & ~(kLine - 1);
    const std::uintptr_t want =
        std::min<std::uintptr_t>(std::uintptr_t{n->size} * kBytesPerNode, kMaxBytes);
    const std::uintptr_t bottom = top > want ? top - want : 0;
    if (top > high_ || top < low_) {
      // Outside what was asked for: a region of its own.
      high_ = low_ = top;
      __builtin_prefetch(reinterpret_cast<const void*>(top));
      if constexpr (Ahead > 0)
        for (std::uintptr_t a = top + kLine; a <= top + Ahead; a += kLine)
          __builtin_prefetch(reinterpret_cast<const void*>(a));
    }
    while (low_ > bottom) {
      low_ -= kLine;
      __builtin_prefetch(reinterpret_cast<const void*>(low_));
    }
  }

 private:
  std::uintptr_t low_ = 0, high_ = 0;  // the lines asked for, both ends included
};
using SubtreePrefetch = SubtreePrefetchOf<0>;

}  // namespace i16c
