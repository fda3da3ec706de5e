#include "driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "codegen/codegen.h"
#include "emitter/emitter.h"
#include "parser/parser.h"
#include "scanner/scanner.h"
#include "symbols/symbols.h"
#include "tree/tree.h"

namespace i16c {

// ---- the five files -----------------------------------------------------------------------

namespace {

constexpr std::uint64_t kStartWriteback = std::uint64_t{8} << 20;

constexpr const char* kFileNames[] = {"arx.cod", "kodikas.dat", "coda.cod", "kodikas.cod", "telik.cod"};
enum FileIndex { ARX, DATA, CODA, CODE, TELIK, FILE_COUNT };

std::string prologue(bool data) {
  std::string s = "      .model small\n      .stack 100h\n      .586\n";
  if (data) s += "; The Data Segment\n      .data\n";
  return s;
}

std::string codeHeader(bool data) {
  std::string s =
      "; The Code Segment\n      .code\n      extrn _PrintInt:proc\n      extrn _ReadInt:proc\nmain proc\n";
  if (data) s += "      mov ax,@data\n      mov ds,ax\n";
  return s;
}

const char* epilogue() {
  return ";  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      end main\n";
}

[[noreturn]] void fileError(const char* name, int err) { cannotWrite(name, err); }

// The five files are written beside their targets under temporary names and renamed into
// place only once all are complete, so a failure never leaves a mix of two runs.
class OutputFiles {
 public:
  explicit OutputFiles(std::string dir) : dir_(std::move(dir)) {}
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles() {
    for (int i = 0; i < FILE_COUNT; ++i) {
      sinks_[i].reset();
      if (fds_[i] >= 0) ::close(fds_[i]);
      if (!temps_[i].empty()) ::unlink(temps_[i].c_str());
    }
  }

  Sink& open(int i) {
    const std::string target = path(kFileNames[i]);
    struct stat st;
    mode_t mode = 0666;
    if (::stat(target.c_str(), &st) == 0) {
      // "w" on an existing file keeps it, so it must be a file we may write.
      if (S_ISDIR(st.st_mode)) fileError(kFileNames[i], EISDIR);
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) fileError(kFileNames[i], errno);
      mode = st.st_mode & 07777;
      replacing_[i] = true;
    }
    for (int attempt = 0;; ++attempt) {
      std::string temp = ".";
      temp += kFileNames[i];
      temp += '.';
      temp += std::to_string(::getpid());
      temp += '.';
      temp += std::to_string(attempt);
      temp += ".tmp";
      temp = path(temp);
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST && attempt < 100) continue;
      if (fd < 0) fileError(kFileNames[i], errno);
      fds_[i] = fd;
      temps_[i] = temp;
      break;
    }
    if (replacing_[i]) ::fchmod(fds_[i], mode);
    sinks_[i] = std::make_unique<Sink>(fds_[i], kFileNames[i]);
    return *sinks_[i];
  }

  void close(int i) {
    sinks_[i]->flush();
    const std::uint64_t size = sinks_[i]->written();
    sinks_[i].reset();
    int fd = fds_[i];
#ifdef __linux__
    // Renaming over an existing file makes the file system start writing the new one out
    // there and then; a large one is better started now, off the path to the end of the run.
    if (replacing_[i] && size >= kStartWriteback) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    fds_[i] = -1;
    if (::close(fd) != 0) fileError(kFileNames[i], errno);
  }

  void write(int i, std::string_view text) {
    open(i).put(text);
    close(i);
  }

  void commit() {
    for (int i = 0; i < FILE_COUNT; ++i) {
      if (::rename(temps_[i].c_str(), path(kFileNames[i]).c_str()) != 0) fileError(kFileNames[i], errno);
      temps_[i].clear();
    }
  }

 private:
  std::string path(const std::string& name) const { return dir_ == "." ? name : dir_ + "/" + name; }

  std::string dir_;
  int fds_[FILE_COUNT] = {-1, -1, -1, -1, -1};
  std::string temps_[FILE_COUNT];
  bool replacing_[FILE_COUNT] = {};  // the target exists: its mode is kept
  std::unique_ptr<Sink> sinks_[FILE_COUNT];
};

}  // namespace

// ---- the run ------------------------------------------------------------------------------

namespace {

// The parser's units on their way to the generator thread: a list of chunks that the parser
// appends to and the generator consumes, in order.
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

}  // namespace

struct RunState {
  Arena arena{true};
  Symbols symbols{arena};
};

// Code generation runs on a thread of its own, reading only finished subtrees. Where the
// address space is ample it starts with the parse and takes each declaration and statement as
// the parser completes it; otherwise it starts after the parse, from the root. Either way it overlaps the tree dump. What it would print or raise is
// held until the dump is complete on standard output; a failed parse or dump discards it with
// the temporaries. The run looks exactly as if the phases had run one after the other.
static void compilePhases(const RunConfig& cfg, Sink& out, Sink& err) {
  auto st = std::make_unique<RunState>();
  st->symbols.clearSymbolTable();

  Scanner scanner(cfg.in, cfg.interactive, out);
  ParseContext ctx{st->arena, st->symbols};
  OutputFiles files(cfg.dir);
  std::string genOut;
  std::atomic<bool> stop{false};
  std::exception_ptr genError;
  std::int64_t dataFileSize = 0;
  UnitQueue queue;
  // fromQueue: take the units as the parser hands them over; else walk the finished tree.
  auto generate = [&](bool fromQueue) {
    try {
      Sink notes(&genOut);
      Sink& dataOut = files.open(DATA);
      Sink& codeOut = files.open(CODE);
      dataOut.stopWhen(&stop);
      codeOut.stopWhen(&stop);
      PeepWindow window(codeOut);
      window.reset();
      if (fromQueue) {
        CodeGenerator gen(window, dataOut, notes);
        while (const AstNode* unit = queue.next()) gen.generate(unit);
        if (queue.aborted()) return;
      } else {
        genProgram(ctx.treeRoot, window, dataOut, notes);
      }
      window.flush();
      dataFileSize = static_cast<std::int64_t>(dataOut.written());
      files.close(CODE);
      files.close(DATA);
      notes.flush();
    } catch (...) {
      genError = std::current_exception();
    }
  };
  std::thread generator;
  auto startGenerator = [&](bool fromQueue) {
    try {
      generator = std::thread(generate, fromQueue);
    } catch (const std::system_error&) {
    }
  };
  // Stops and joins the generator on every way out of this function.
  struct Join {
    std::thread& t;
    UnitQueue& q;
    std::atomic<bool>& stop;
    ~Join() {
      if (!t.joinable()) return;
      stop = true;
      q.abort();
      t.join();
    }
  } join{generator, queue, stop};

  if (st->arena.reserved()) {
    startGenerator(true);
    if (generator.joinable()) ctx.units = &queue;
  }
  const bool pipelined = ctx.units != nullptr;
  if (int status = parseProgram(scanner, ctx, err); status != 0) {
    out.flush();
    throw Fatal{status, Fatal::Stream::Err, ""};
  }
  if (st->symbols.semTop() != -1)
    throw Fatal{1, Fatal::Stream::Err, "i16c: internal error: semantic stack not empty after the parse\n"};
  queue.close();
  if (!pipelined) startGenerator(false);

  dumpTree(out, ctx.treeRoot, -3, st->arena.reserved());
  out.flush();  // the dump is complete before any output file is in place
  if (generator.joinable()) generator.join();
  else generate(false);
  out.put(genOut);  // anything the generator reported
  if (genError) std::rethrow_exception(genError);
  out.flush();
  files.write(ARX, prologue(dataFileSize > 0));
  files.write(CODA, codeHeader(dataFileSize > 0));
  files.write(TELIK, epilogue());
  files.commit();
}

// Memory can run out in any phase; the run then ends like a node that cannot be allocated,
// after every phase has cleaned up (temporaries removed, threads joined).
void compile(const RunConfig& cfg, Sink& out, Sink& err) {
  try {
    compilePhases(cfg, out, err);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

int report(const Fatal& f, Sink& out, Sink& err) {
  try {
    if (f.stream == Fatal::Stream::Out) {
      out.put(f.text);
      out.flush();
    } else {
      out.flush();
      err.put(f.text);
    }
  } catch (const Fatal& g) {
    try {
      err.put(g.text);
      err.flush();
    } catch (const Fatal&) {
    }
  }
  try {
    err.flush();
  } catch (const Fatal&) {
  }
  return f.status;
}

int run(const RunConfig& cfg) {
  try {
    Sink out(cfg.out, "standard output");
    Sink err(cfg.err, "standard error");
    try {
      compile(cfg, out, err);
      out.flush();
      err.flush();
      return 0;
    } catch (const Fatal& f) {
      return report(f, out, err);
    }
  } catch (const std::bad_alloc&) {
    static const char text[] = "Out of memory\n";
    [[maybe_unused]] ssize_t n = ::write(cfg.out, text, sizeof text - 1);
    return 1;
  }
}

}  // namespace i16c
