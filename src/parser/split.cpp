#include "parser/split.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/fatal.h"
#include "base/sink.h"
#include "parser/lalr.h"
#include "scanner/scan.h"
#include "scanner/scanner.h"

namespace i16c {

namespace {

// How far past the middle the ';' that ends the first half is looked for.
constexpr std::size_t kLookFor = std::size_t{64} << 10;
// Pieces read at a time: small enough for the allocator to keep them in its heaps, as a large
// block given back would raise the size from which it maps blocks, and the read-ahead blocks
// allocated later would then stay with it after use.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// '{' less '}' in [p, p + n); 64 bytes at a time, which the compiler makes a few vector steps.
long braceBalance(const char* p, std::size_t n) {
  long total = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    signed char sum = 0;
    for (std::size_t j = 0; j < 64; ++j) sum += (p[i + j] == '{') - (p[i + j] == '}');
    total += sum;
  }
  for (; i < n; ++i) total += (p[i] == '{') - (p[i] == '}');
  return total;
}

}  // namespace

std::unique_ptr<SplitParse> SplitParse::start(int fd, std::int64_t origin, std::uint64_t size,
                                              Arena& arena, UnitSink& units) {
  if (Automaton const& a = automaton(); a.column[AND] != 0) return nullptr;  // no marker then
  // The first ';' from a little before the middle on: the first half's thread also writes
  // the listing, and takes longer for the same bytes even though the second half begins a
  // few milliseconds late.
  std::vector<char> piece(kLookFor);
  const std::uint64_t middle = lookFrom(size);
  std::size_t got;
  try {
    got = readSomeAt(fd, piece.data(), piece.size(), static_cast<std::uint64_t>(origin) + middle);
  } catch (const Fatal&) {
    return nullptr;
  }
  const auto semi = std::find(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), ';');
  if (semi == piece.begin() + static_cast<std::ptrdiff_t>(got)) return nullptr;
  const std::uint64_t at = middle + static_cast<std::uint64_t>(semi - piece.begin()) + 1;
  std::unique_ptr<SplitParse> split(new SplitParse(fd, origin, at, arena, units));
  try {
    split->thread_ = std::thread(&SplitParse::run, split.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return split;
}

SplitParse::SplitParse(int fd, std::int64_t origin, std::uint64_t at, Arena& arena, UnitSink& units)
    : fd_(fd), origin_(origin), at_(at), arena_(arena), symbols_(arena), forward_(*this, units) {}

SplitParse::~SplitParse() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void SplitParse::stop() {
  stopped_.store(true);
  phase_.store(2);
  phase_.notify_all();
}

void SplitParse::Forward::unit(const AstNode* subtree) {
  if (owner_.stopped_.load(std::memory_order_relaxed)) throw Stopped{};
  if (owner_.units_++ < kFirstUnits) owner_.first_.push_back(subtree);
  to_.unit(subtree);
}

void SplitParse::statementsBegin(const Symbols& declared) {
  declared_ = &declared;
  int waiting = 0;
  if (phase_.compare_exchange_strong(waiting, 1)) phase_.notify_all();
}

void SplitParse::run() {
  try {
    parseSecondHalf();
  } catch (...) {
    // Whatever went wrong, ok_ stays false: the first half's parse goes on alone.
  }
  done_.store(true);
  done_.notify_all();
}

// The stack of the parse just after a statement at this brace depth, the next token not yet
// read: '{' declSeq stmtSeq, then '{' stmtSeq for each block open within.
bool SplitParse::startStack(long depth) {
  const Automaton& a = automaton();
  const unsigned shift = static_cast<unsigned>(a.rowShift);
  // A state after shifting '{' (it reduces the empty sequence at once), and a goto.
  auto afterBrace = [&](int from) {
    const std::uint32_t e = a.step[static_cast<unsigned>(from) << shift | a.column['{']];
    const std::uint32_t kind = e & Step::KIND;
    return kind == Step::Shift || kind == Step::ShiftRead
               ? static_cast<int>(e >> Step::STATE >> shift)
               : -1;
  };
  auto after = [&](int from, int nonterminal) {
    return static_cast<int>(a.next[static_cast<unsigned>(from) << shift |
                                   static_cast<unsigned>(nonterminal - NT_BASE)]);
  };
  const std::size_t cells = 4 + 2 * static_cast<std::size_t>(depth - 1);
  const std::size_t standIns = static_cast<std::size_t>(depth) + 1;
  standIns_ = static_cast<AstNode*>(arena_.allocateSmall(standIns * sizeof(AstNode)));
  for (std::size_t i = 0; i < standIns; ++i) standIns_[i] = AstNode{0, 0, 0, 1};
  tail_.states.assign(1, static_cast<std::int16_t>(a.initial));
  tail_.nodes.assign(1, nullptr);
  int state = a.initial;
  std::size_t used = 0;
  auto push = [&](int next, bool node) {
    state = next;
    tail_.states.push_back(static_cast<std::int16_t>(next));
    tail_.nodes.push_back(node ? &standIns_[used++] : nullptr);
  };
  for (long d = 0; d < depth; ++d) {
    const int brace = afterBrace(state);
    if (brace < 0) return false;
    push(brace, false);
    if (d == 0) push(after(state, declSeq), true);
    push(after(state, stmtSeq), true);
  }
  return tail_.states.size() == cells && used == standIns;
}

// The brace depth at the ';', from the bytes before it: the language has no comments or
// strings. The parse of the second half waits for it, so it is shared out among a few threads.
long SplitParse::braceDepth() {
  constexpr int kParts = 4;
  long part[kParts] = {};
  bool failed[kParts] = {};
  auto count = [&](int k) {
    const std::uint64_t from = at_ * static_cast<std::uint64_t>(k) / kParts;
    const std::uint64_t to = at_ * static_cast<std::uint64_t>(k + 1) / kParts;
    try {
      std::vector<char> piece(kPiece);
      for (std::uint64_t at = from; at < to && !stopped_.load(std::memory_order_relaxed);) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - at));
        const std::size_t got =
            readSomeAt(fd_, piece.data(), want, static_cast<std::uint64_t>(origin_) + at);
        if (got == 0) throw Stopped{};
        part[k] += braceBalance(piece.data(), got);
        at += got;
      }
    } catch (...) {
      failed[k] = true;
    }
  };
  std::thread helpers[kParts - 1];
  for (int k = 1; k < kParts; ++k) {
    try {
      helpers[k - 1] = std::thread(count, k);
    } catch (const std::system_error&) {
      count(k);
    }
  }
  count(0);
  for (std::thread& t : helpers)
    if (t.joinable()) t.join();
  long depth = 0;
  for (int k = 0; k < kParts; ++k) {
    if (failed[k]) return 0;
    depth += part[k];
  }
  return depth;
}

void SplitParse::parseSecondHalf() {
  const long depth = braceDepth();
  if (stopped_.load()) return;
  // Room on both stacks to spare: the parse there must not overflow where the whole one would not.
  if (depth < 1 || 4 + 2 * depth >= PARSE_STACK_SIZE || depth >= SEM_STACK_SIZE) return;
  depth_ = depth;
  if (!startStack(depth)) return;

  int phase = phase_.load();
  while (phase == 0) {
    phase_.wait(0);
    phase = phase_.load();
  }
  if (phase != 1) return;
  symbols_.shareTable(*declared_);

  Sink nowhere(-1, "nowhere");
  ScanOptions scan;
  scan.readAhead = true;
  scan.part = true;
  scan.from = at_;
  scan.origin = origin_;
  Scanner scanner(fd_, scan, nowhere);
  ParseContext ctx{arena_, symbols_};
  ctx.units = &forward_;
  for (long d = 0; d < depth; ++d) symbols_.semPush(nullptr);  // each open sequence's entry
  const char* failure = parseTail(scanner, ctx, tail_);
  arena_.releaseAhead();  // this half's tree is whole
  if (failure || symbols_.semTop() != -1 || !ctx.treeRoot) return;
  root_ = ctx.treeRoot;
  tail_.built.push_back(root_);
  ok_ = true;
}

bool SplitParse::join(Scanner& scanner, const ParseValue* values, int top, ParseContext& ctx) {
  if (phase_.load() != 1) {  // the ';' lay before the statements
    stop();
    return false;
  }
  // This half's tree is whole unless the join fails; the second half may take a while yet.
  ctx.arena.releaseAhead();
  while (!done_.load()) done_.wait(false);
  if (!ok_ || static_cast<std::size_t>(top) + 1 != tail_.states.size() ||
      !std::equal(tail_.states.begin(), tail_.states.end(), values,
                  [](std::int16_t s, const ParseValue& cell) {
                    return static_cast<std::int16_t>(s << ROW_SHIFT) == cell.state;
                  }) ||
      ctx.symbols.semTop() + 1 != depth_)
    return false;
  // Each stand-in gives way to the node in its cell here; then the sizes above them are counted
  // again, children before parents as they were made.
  const std::size_t count = static_cast<std::size_t>(depth_) + 1;
  auto standIn = [&](const AstNode* n) -> long {
    const auto i = reinterpret_cast<std::uintptr_t>(n),
               b = reinterpret_cast<std::uintptr_t>(standIns_);
    if (i < b || i >= b + count * sizeof(AstNode)) return -1;
    return static_cast<long>((i - b) / sizeof(AstNode));
  };
  for (AstNode* n : tail_.built) {
    if (!n || standIn(n) >= 0) continue;
    for (int i = 0; i < n->children(); ++i)
      if (const long k = standIn(n->child(i)); k >= 0)
        n->relink(i, values[cellOf(static_cast<std::size_t>(k))].node);
    n->recount();
  }
  for (long d = 0; d < depth_; ++d) ctx.symbols.semPop();
  ctx.treeRoot = root_;
  scanner.echoInputTo(tail_.end);
  joined_ = true;
  return true;
}

}  // namespace i16c
