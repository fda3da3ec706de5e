// The second half of a large program parsed on a thread of its own, beside the first half, and
// joined to it where the first half's parse gets there. Private to the parser and the driver.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "parser/parser.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// Where a parse of a part of the program begins: the parser's stack at a statement boundary,
// with stand-ins for the nodes in its cells. Filled in by the parse: the nodes built over those
// cells, in the order they were made, and the offset of the end of input.
struct TailParse {
  std::vector<std::int16_t> states;
  std::vector<AstNode*> nodes;
  std::vector<AstNode*> built;
  std::uint64_t end = 0;
};
// Parses from tail's stack on to the end of input: null, or the failure's message.
const char* parseTail(Scanner& scanner, ParseContext& ctx, TailParse& tail);

// The second half begins after the first ';' from just before the middle of the input on, and
// is parsed as a part of the statement sequence that is open there, on the stack that the brace
// depth gives: nothing else about the first half matters there, as all declarations precede the
// statements. It is a guess until the first half's parse reaches that point on that very stack:
// then the second half's tree takes the place of the rest of the parse. Otherwise (an error in the
// second half, a brace depth the bytes do not tell, a ';' within the declarations) nothing of it is
// used and the first half's parse goes on alone, as it would have without it.
class SplitParse {
 public:
  // The input is the regular file fd from `origin` on, `size` bytes of it. The second half's
  // nodes and records come from `arena`, its units go to `units` as they are made.
  static std::unique_ptr<SplitParse> start(int fd, std::int64_t origin, std::uint64_t size,
                                           Arena& arena, UnitSink& units);
  SplitParse(const SplitParse&) = delete;
  SplitParse& operator=(const SplitParse&) = delete;
  ~SplitParse();  // stops the second half's parse, if it runs, and joins its thread

  // Where the ';' that ends the first half is looked for in an input of `size` bytes.
  static std::uint64_t lookFrom(std::uint64_t size) { return size / 100 * 49; }
  // Where the first half's scanner is to hand over its marker.
  std::uint64_t stopAt() const { return at_; }
  // The first half's parse has declared every name in `declared`.
  void statementsBegin(const Symbols& declared);
  // At the marker, on the first half's stack (cells 0..top, each with its state): whether the
  // second half was joined to it, the tree then whole in ctx.treeRoot and the listing complete.
  bool join(Scanner& scanner, const ParseValue* values, int top, ParseContext& ctx);
  bool joined() const { return joined_; }
  // The second half's first units, in order (at most kFirstUnits of them).
  static constexpr std::size_t kFirstUnits = 256;
  const std::vector<const AstNode*>& firstUnits() const { return first_; }
  // Whether those are all of its units.
  bool allUnitsFirst() const { return units_ <= first_.size(); }

 private:
  struct Stopped {};
  class Forward final : public UnitSink {
   public:
    Forward(SplitParse& owner, UnitSink& to) : owner_(owner), to_(to) {}
    void unit(const AstNode* subtree) override;

   private:
    SplitParse& owner_;
    UnitSink& to_;
  };

  SplitParse(int fd, std::int64_t origin, std::uint64_t at, Arena& arena, UnitSink& units);
  void run();
  void parseSecondHalf();
  long braceDepth();
  bool startStack(long depth);
  void stop();

  const int fd_;
  const std::int64_t origin_;
  const std::uint64_t at_;  // just after the ';'
  Arena& arena_;
  Symbols symbols_;
  Forward forward_;
  std::vector<const AstNode*> first_;
  std::size_t units_ = 0;
  TailParse tail_;
  // One per node cell of the start, in cell order: declSeq's (cell 2), then each stmtSeq's.
  AstNode* standIns_ = nullptr;
  static std::size_t cellOf(std::size_t standIn) { return standIn == 0 ? 2 : 2 * standIn + 1; }
  AstNode* root_ = nullptr;
  long depth_ = 0;
  const Symbols* declared_ = nullptr;
  // 0 until the statements begin, 1 then; 2 once stopped.
  std::atomic<int> phase_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> done_{false};
  bool ok_ = false;      // when done: the second half parsed to the end of input
  bool joined_ = false;  // the first half's thread only
  std::thread thread_;
};

}  // namespace i16c
