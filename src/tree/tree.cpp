#include "tree/tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "symbols/symbols.h"

namespace i16c {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// Address space only: pages are backed as they are touched. Where it cannot be had (a limit on
// the address space, strict overcommit) the arena maps blocks as it goes instead.
constexpr std::size_t kReservation = std::size_t{64} << 30;
constexpr std::size_t kPrefaultStep = kHuge;       // how often the parser reports its position
constexpr std::size_t kPrefaultLead = 6 * kHuge;   // how far ahead of it pages are faulted in
constexpr std::size_t kPrefaultStart = 4 * kHuge;  // small programs never start the helper

}  // namespace

// Helpers fault in the reservation's huge pages in order, each taking the next one not yet
// taken, as long as it lies within the lead ahead of the allocation pointer. Zeroing a fresh
// page is the kernel's slowest step here; two helpers keep ahead of the parser.
struct Arena::Prefault {
  static constexpr int kHelpers = 2;
  std::atomic<unsigned char*> position;  // the allocation pointer, as last reported
  std::atomic<std::size_t> taken;        // huge pages handed out, counted from `base`
  std::atomic<bool> quit{false};
  unsigned char* base;
  std::size_t pages;
  std::thread threads[kHelpers];

  // `from` and `to` lie in the reservation, whose start is a huge page boundary.
  Prefault(unsigned char* from, unsigned char* to)
      : position(from),
        taken(0),
        base(reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(from) & ~(kHuge - 1))),
        pages(static_cast<std::size_t>(to - base) / kHuge) {
    try {
      for (std::thread& t : threads) t = std::thread([this] { run(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Prefault() { stop(); }
  void stop() {
    quit = true;
    position.store(nullptr);  // a waiter wakes only on a changed value
    position.notify_all();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
  void report(unsigned char* p) {
    position.store(p, std::memory_order_relaxed);
    position.notify_all();
  }
  void run() {
    for (;;) {
      unsigned char* seen = position.load();
      if (quit) return;
      std::size_t k = taken.load();
      if (k < pages && base + k * kHuge < seen + kPrefaultLead) {
        if (!taken.compare_exchange_weak(k, k + 1)) continue;
        // Populates without writing: the parser may be using the same pages meanwhile.
        if (::madvise(base + k * kHuge, kHuge, MADV_POPULATE_WRITE) != 0) return;
        continue;
      }
      position.wait(seen);
    }
  }
};

bool Arena::reserve() {
  reserveTried_ = true;
  void* p = ::mmap(nullptr, kReservation + kHuge, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  blocks_.emplace_back(p, kReservation + kHuge);
  auto base = reinterpret_cast<std::uintptr_t>(p);
  reserved_ = reinterpret_cast<unsigned char*>((base + kHuge - 1) & ~(kHuge - 1));
  reservedEnd_ = reserved_ + kReservation;
  // The first huge page stays in small pages: a small program touches only a few of them.
  ::madvise(reserved_ + kHuge, kReservation - kHuge, MADV_HUGEPAGE);
  next_ = reserved_;
  left_ = 0;
  return true;
}

// In the reservation, left_ runs only to the next report point; a refill there reports and
// moves on. Outside it, blocks are mapped in whole huge pages, growing with the program.
void Arena::refill(std::size_t size) {
  if (!reserveTried_) reserve();
  if (reserved_ && size <= static_cast<std::size_t>(reservedEnd_ - next_)) {
    const std::size_t used = static_cast<std::size_t>(next_ - reserved_);
    if (prefault_) {
      prefault_->report(next_);
    } else if (used >= kPrefaultStart) {
      try {
        prefault_ = std::make_unique<Prefault>(next_, reservedEnd_);
      } catch (const std::system_error&) {
        // No helper: the parser faults its pages in itself.
      }
    }
    std::size_t mark = (used / kPrefaultStep + 1) * kPrefaultStep;
    while (mark < used + size) mark += kPrefaultStep;
    left_ = std::min(mark, kReservation) - used;
    return;
  }
  reserved_ = nullptr;  // used up, or never had
  std::size_t bytes = mapped_ == 0 ? std::size_t{256} << 10 : std::min(mapped_ * 2, 16 * kHuge);
  while (bytes < size) bytes *= 2;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw Fatal{1, Fatal::Stream::Out, "Out of memory\n"};
  if (bytes >= kHuge) ::madvise(p, bytes, MADV_HUGEPAGE);
  blocks_.emplace_back(p, bytes);
  mapped_ = bytes;
  next_ = static_cast<unsigned char*>(p);
  left_ = bytes;
}

Arena::Arena() = default;

Arena::~Arena() {
  prefault_.reset();
  for (auto [p, n] : blocks_) ::munmap(p, n);
}

AstNode* newNode(Arena& arena, int kind, SymRec* attr, AstNode* c0, AstNode* c1, AstNode* c2,
                 AstNode* c3) {
  auto* n = static_cast<AstNode*>(arena.allocate(sizeof(AstNode)));
  n->kind = static_cast<std::int16_t>(kind);
  n->attr = attr;
  n->child[0] = c0;
  n->child[1] = c1;
  n->child[2] = c2;
  n->child[3] = c3;
  return n;
}

const char* kindName(int kind) {
  switch (kind) {
    case INT: return "INT";
    case astEmptyProgram: return "astEmptyProgram";
    case astProgram: return "astProgram";
    case astEmptyDeclSeq: return "astEmptyDeclSeq";
    case astDeclSeq: return "astDeclSeq";
    case astDecl: return "astDecl";
    case astVarDcltr: return "astVarDcltr";
    case astDcltrSeq: return "astDcltrSeq";
    case astEmptyStmtSeq: return "astEmptyStmtSeq";
    case astStmtSeq: return "astStmtSeq";
    case astExprStmt: return "astExprStmt";
    case astNullStmt: return "astNullStmt";
    case astReadStmt: return "astReadStmt";
    case astPrintStmt: return "astPrintStmt";
    case astDecimConst: return "astDecimConst";
    case astId: return "astId";
    case astMult: return "astMult";
    case astDiv: return "astDiv";
    case astMod: return "astMod";
    case astAdd: return "astAdd";
    case astSub: return "astSub";
    case astGreater: return "astGreater";
    case astGrEq: return "astGrEq";
    case astLess: return "astLess";
    case astLeEq: return "astLeEq";
    case astEq: return "astEq";
    case astNotEq: return "astNotEq";
    case astAssign: return "astAssign";
    default: return nullptr;
  }
}

namespace {

// Each kind's dump line without its indentation, precomputed: "astAdd\n", or "astId=" for the
// two kinds followed by their attribute's name.
struct DumpLines {
  static constexpr int kFirst = INT, kLast = astAssign;
  struct Line {
    char text[24];
    unsigned char size;  // 0: not a kind the dump knows
    bool named;
  } of[kLast - kFirst + 1] = {};
  DumpLines() {
    for (int k = kFirst; k <= kLast; ++k) {
      const char* name = kindName(k);
      if (!name) continue;
      Line& l = of[k - kFirst];
      l.named = k == astDecimConst || k == astId;
      std::size_t n = std::strlen(name);
      std::memcpy(l.text, name, n);
      l.text[n++] = l.named ? '=' : '\n';
      l.size = static_cast<unsigned char>(n);
    }
  }
  const Line* find(int kind) const {
    if (kind < kFirst || kind > kLast || !of[kind - kFirst].size) return nullptr;
    return &of[kind - kFirst];
  }
};

}  // namespace

void dumpTree(Sink& out, const AstNode* root, long depth) {
  static const DumpLines lines;
  struct Entry {
    const AstNode* node;
    long indent;
  };
  std::vector<Entry> todo;
  if (root) todo.push_back({root, depth + 3});
  while (!todo.empty()) {
    const Entry e = todo.back();
    todo.pop_back();
    const AstNode* node = e.node;
    if (const DumpLines::Line* line = lines.find(node->kind)) {
      if (e.indent > 0) out.blanks(static_cast<std::size_t>(e.indent));
      // A line's text after its blanks: a name, '=', a record name of at most 34 characters.
      static_assert(sizeof line->text + sizeof node->attr->name + 1 <= Sink::kRoom);
      char* p = out.room(Sink::kRoom);
      std::memcpy(p, line->text, sizeof line->text);
      std::size_t n = line->size;
      if (line->named) {
        const char* name = node->attr->name;
        std::size_t k = std::strlen(name);
        std::memcpy(p + n, name, k);
        n += k;
        p[n++] = '\n';
      }
      out.advance(n);
    } else {
      out.put("AGNOSTO=");
      out.put(std::to_string(node->kind));
      out.put('\n');
    }
    const long below = e.indent + 3;
    for (int i = 3; i >= 0; --i) {
      if (const AstNode* c = node->child[i]) {
        __builtin_prefetch(c);  // the tree is far larger than the caches
        todo.push_back({c, below});
      }
    }
  }
}

}  // namespace i16c
