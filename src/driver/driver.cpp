#include "driver/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpus.h"
#include "driver/generation.h"
#include "driver/output_files.h"
#include "parser/parser.h"
#include "parser/split.h"
#include "scanner/scanner.h"
#include "symbols/symbols.h"
#include "tree/dot.h"
#include "tree/tree.h"

namespace i16c {

namespace {

// The fixed text of arx.cod and coda.cod, whose data lines depend on whether there are
// variables, and of telik.cod.
std::string prologue(bool data) {
  std::string s = "      .model small\n      .stack 100h\n      .586\n";
  if (data) s += "; The Data Segment\n      .data\n";
  return s;
}

std::string codeHeader(bool data) {
  std::string s =
      "; The Code Segment\n      .code\n      extrn _PrintInt:proc\n      extrn "
      "_ReadInt:proc\nmain proc\n";
  if (data) s += "      mov ax,@data\n      mov ds,ax\n";
  return s;
}

const char* epilogue() {
  return ";  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      "
         "end main\n";
}

struct RunState {
  explicit RunState(Arena::Pages pages) : arena(pages) {}
  Arena arena;
  std::unique_ptr<Arena> secondHalf;  // within the first arena's reservation: goes first
  Symbols symbols{arena};
};

// Where the input is a regular file: where it begins in the file, and its size from there.
bool regularInput(const RunConfig& cfg, std::int64_t& origin, std::uint64_t& size) {
  struct stat st;
  if (cfg.interactive || ::fstat(cfg.in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  origin = ::lseek(cfg.in, 0, SEEK_CUR);
  if (origin < 0 || st.st_size < origin) return false;
  size = static_cast<std::uint64_t>(st.st_size - origin);
  return true;
}

// Splitting pays for a large program only, and only its reservation keeps the two halves'
// nodes within a slot's reach of each other.
bool worthSplitting(const RunConfig& cfg, std::uint64_t size) {
  constexpr std::uint64_t kMost = std::uint64_t{128} << 20;  // its tree fits a part of the arena
  return !cfg.quiet && !cfg.lineMap && usableCpus() >= cfg.splitCpus && size >= cfg.splitFrom &&
         size <= kMost;
}

// Room for kodikas.cod set aside ahead pays from a few MB of code on. A program's code takes
// 2.5 to 4 times its source's bytes (fewer with long names or comments).
constexpr std::uint64_t kExpectFrom = std::uint64_t{1} << 20;
constexpr std::uint64_t kCodePerByte = 4;

// The phases in their order: the parse (the scanner under it), the dump, the generation, the
// three fixed files, then all five put in place. Unless the path is ordered, the input is read
// ahead, the generator takes each unit as the parser completes it and the dump of a large tree
// is shared out among threads; none of that shows in the output.
void compilePhases(const RunConfig& cfg, Sink& out, Sink* err) {
  auto st = std::make_unique<RunState>(!cfg.ordered         ? Arena::Pages::Helpers
                                       : cfg.reserveOrdered ? Arena::Pages::Here
                                                            : Arena::Pages::Blocks);
  // Without the arena's reservation the address space is tight: no thread beyond the one
  // generator, whose stack would count against it.
  const bool ordered = cfg.ordered || !st->arena.reserved();
  st->symbols.clearSymbolTable();

  // Under quiet the listing and the generator's notes go nowhere, and so do the warnings when
  // there is no `err` for them.
  std::optional<Sink> nowhere;
  if (cfg.quiet) nowhere.emplace(-1, "nowhere");
  Sink& listing = cfg.quiet ? *nowhere : out;
  ScanOptions scan;
  scan.interactive = cfg.interactive;
  scan.readAhead = !ordered;
  scan.positions = cfg.quiet || cfg.lineMap;
  scan.warnings = cfg.quiet ? (err ? err : &*nowhere) : nullptr;
  scan.name = cfg.name;
  ParseContext ctx{st->arena, st->symbols};
  ctx.positions = scan.positions;
  std::vector<SourcePos> unitPositions;
  std::vector<std::uint32_t> lineUnits;
  if (cfg.lineMap) ctx.unitPositions = &unitPositions;
  std::int64_t origin = 0;
  std::uint64_t size = 0;
  const bool regular = regularInput(cfg, origin, size);
  OutputFiles files(cfg.dir);
  if (regular && size >= kExpectFrom && size <= UINT64_MAX / kCodePerByte)
    files.expect(CODE, kCodePerByte * size);
  Generation generation(files, cfg.lineMap ? &lineUnits : nullptr);
  if (!ordered) ctx.units = generation.startWithParse();
  std::unique_ptr<SplitParse> split;
  UnitSink* second = nullptr;
  if (!ordered && ctx.units && regular && worthSplitting(cfg, size) &&
      (st->secondHalf = st->arena.splitOff()) && (second = generation.startSecond())) {
    split = SplitParse::start(cfg.in, origin, size, *st->secondHalf, *second);
    if (split) {
      ctx.split = ctx.awaitingStatements = split.get();
      scan.origin = origin;
      scan.stopAt = split->stopAt();
    } else {
      generation.dropSecond();
    }
  }
  std::optional<Scanner> scanner(std::in_place, cfg.in, scan, listing);

  parseProgram(*scanner, ctx);
  // The memory read and faulted in ahead goes back before the dump needs its own.
  scanner.reset();
  st->arena.releaseAhead();  // the second half's does so itself, on its own thread
  if (split) {
    if (split->joined())
      generation.joined(split->firstUnits(), split->allUnitsFirst());
    else
      generation.dropSecond();
    split.reset();
  }
  if (st->symbols.semTop() != -1)
    throw Fatal{1, Fatal::Stream::Err,
                "i16c: internal error: semantic stack not empty after the parse\n"};
  generation.parsed(ctx.treeRoot);

  if (cfg.dot)
    dotTree(out, ctx.treeRoot);
  else if (!cfg.quiet)
    dumpTree(out, ctx.treeRoot, -3, !ordered);
  out.flush();  // the dump is complete before any output file is in place
  const bool data = generation.finish(listing);
  if (cfg.splitJoined) *cfg.splitJoined = generation.split() == Generation::Split::Joined;
  out.flush();
  files.write(ARX, prologue(data));
  files.write(CODA, codeHeader(data));
  files.write(TELIK, epilogue());
  files.commit();
  if (cfg.lineMap) {
    cfg.lineMap->clear();
    cfg.lineMap->reserve(lineUnits.size());
    for (std::uint32_t unit : lineUnits)
      cfg.lineMap->push_back(unit < unitPositions.size() ? unitPositions[unit] : SourcePos{});
  }
}

}  // namespace

// Memory can run out in any phase; the run then ends like a node that cannot be allocated,
// after every phase has cleaned up (temporaries removed, threads joined).
void compile(const RunConfig& cfg, Sink& out, Sink& err) {
  try {
    compilePhases(cfg, out, &err);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

void compile(const RunConfig& cfg, Sink& out) {
  try {
    compilePhases(cfg, out, nullptr);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

int report(const Fatal& f, Sink& out, Sink& err, const RunConfig& cfg) {
  if (!cfg.quiet) return report(f, out, err);
  try {
    out.flush();  // a --dot tree, if any
  } catch (const Fatal&) {
  }
  try {
    err.put(shortForm(f, cfg.name));
    err.flush();
  } catch (const Fatal&) {
  }
  return f.status;
}

int report(const Fatal& f, Sink& out, Sink& err) {
  try {
    if (f.stream == Fatal::Stream::Out) {
      out.put(f.text);
      out.flush();
    } else {
      if (f.stream == Fatal::Stream::ErrFirst) err.put(f.text);
      out.flush();
      if (f.stream == Fatal::Stream::Err) err.put(f.text);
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
      return report(f, out, err, cfg);
    }
  } catch (const std::bad_alloc&) {
    // Not even the stream buffers could be had.
    if (cfg.quiet) {
      static constexpr std::string_view kShort = "i16c: out of memory\n";
      [[maybe_unused]] ssize_t n = ::write(cfg.err, kShort.data(), kShort.size());
    } else {
      [[maybe_unused]] ssize_t n = ::write(cfg.out, kOutOfMemory.data(), kOutOfMemory.size());
    }
    return 1;
  }
}

}  // namespace i16c
