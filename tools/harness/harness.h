// Running i16c's generated program: join the five files, translate the joined MASM-style source
// and the run-time module into one nasm source, assemble it, and run the result on Unicorn or,
// as a DOS executable, under DOSBox.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace i16c::harness {

// The five files in the order in which they form one program.
extern const char* const kPieces[5];

// Joins the five files of `dir`. On a missing or unreadable file returns nothing and sets `error`.
// `codeLine`, when given, receives the line of the joined text on which kodikas.cod begins.
std::optional<std::string> joinPieces(const std::string& dir, std::string& error,
                                      int* codeLine = nullptr);

// The run-time module (runtime/i16crt.asm) as built into the harness, and its file name.
const std::string& runtimeSource();
extern const char* const kRuntimeName;

// --- Translation -------------------------------------------------------------------------------

// One source file; the first unit of a translation is the program.
struct Unit {
  std::string name;  // shown in errors and comments; empty for the program
  std::string_view text;
};

struct Translation {
  bool ok = false;
  std::string error;  // "line N: ..." (or "FILE line N: ...") when not ok
  std::string nasm;   // the units in nasm syntax, one source (without the map directive)
  std::string entry;  // the label named by "end"
  std::uint32_t stackSize = 0;
  std::vector<std::string> variables;  // the program's data labels, as nasm names them
};

// The program linked with the run-time module.
Translation translate(std::string_view program);
// Any set of units: externals are resolved against the other units' public procedures.
Translation translate(const std::vector<Unit>& units);

// --- Assembly ----------------------------------------------------------------------------------

// Where one of the program's instructions begins, and its line in the joined program.
struct CodeLine {
  std::uint16_t offset;
  int line;
};

// The assembled units: a code segment and a data segment, as a linker would leave them, with the
// places that hold the data segment's number still open.
struct Image {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> code;     // the code segment from offset 0
  std::vector<std::uint8_t> data;     // the initialised part of the data segment from offset 0
  std::uint32_t dataSize = 0;         // the whole data segment, uninitialised words included
  std::vector<std::uint16_t> fixups;  // code offsets of the words that take the data segment
  std::uint16_t entry = 0;            // offset of the entry label
  std::uint32_t stackSize = 0;
  std::map<std::string, std::uint16_t> variables;  // program variable label -> data offset
  std::vector<CodeLine> lines;                     // the program's instructions, by offset
  std::uint16_t programEnd = 0;                    // the program's code is [0, programEnd)
};

// The line of the joined program that the instruction covering code offset `offset` comes
// from; 0 outside the program's instructions (in the module, say).
int programLine(const Image& image, std::uint16_t offset);

// Runs nasm (found on PATH) in a private temporary directory that is removed afterwards.
Image assemble(const Translation& t);

// The code segment with every fixup holding `dataSegment`.
std::vector<std::uint8_t> fixedCode(const Image& image, std::uint16_t dataSegment);

// --- Execution on the emulator -----------------------------------------------------------------

// Where the emulator loads things; DS and ES start out at an unmapped segment, as at a DOS
// program's start they point at its PSP.
inline constexpr std::uint16_t kCodeSegment = 0x1000;
inline constexpr std::uint16_t kDataSegment = 0x2000;
inline constexpr std::uint16_t kStackSegment = 0x3000;

enum class Outcome {
  Exited,        // int 21h, function 4Ch
  DivideFault,   // div or idiv with divisor 0 or a quotient that does not fit
  Runaway,       // the instruction limit was reached
  StackFault,    // the stack grew past its size, or was popped past its start
  MemoryFault,   // any other access outside the loaded program
  LeftProgram,   // execution reached bytes that are not part of the program
  BadInterrupt,  // an interrupt or DOS function the program has no business calling
  InvalidInstruction,
  ReadBeforeWrite,  // a read that Watch::readBeforeWrite refused
};
const char* outcomeName(Outcome o);

// The program's standard input: fills up to n bytes, returns how many (0 at the end, negative
// when the read fails).
using InputFn = std::function<std::ptrdiff_t(char* buf, std::size_t n)>;
// Bytes the program writes to handle 1 or 2; false when the write fails.
using OutputFn = std::function<bool(int handle, std::string_view bytes)>;

struct RunLimits {
  std::uint64_t maxInstructions = 10'000'000;
};

// What a run watches beyond its outcome. Each costs emulation time, so only when asked.
struct Watch {
  // Record where in the program the run was when it ended (RunResult::at).
  bool position = false;
  // Called at the first read of one of the program's variables by the program's own code
  // before anything was stored in it: once per variable, with its label and the code offset of
  // the reading instruction. Returning false ends the run (Outcome::ReadBeforeWrite).
  std::function<bool(const std::string& variable, std::uint16_t offset)> readBeforeWrite;
};

struct RunResult {
  Outcome outcome = Outcome::Exited;
  int exitCode = 0;     // AL of the 4Ch call
  std::string message;  // a line describing a fault
  std::string what;     // the fault in plain words, without the emulator's addresses
  // Under Watch::position, the code offset of the program's instruction that was running when
  // the run ended: the one that faulted, or the call into the module that faulted.
  std::optional<std::uint16_t> at;
  std::uint64_t instructions = 0;
  int stackDepthAtExit = 0;  // bytes still pushed when the program ended; 0 for balanced code
  std::map<std::string, std::int16_t> variables;  // the program's variables' final values
  std::set<std::string> written;                  // the program's variables that were stored to
};

RunResult run(const Image& image, const InputFn& input, const OutputFn& output,
              const RunLimits& limits = {}, const Watch& watch = {});

// Input from a fixed text.
InputFn textInput(std::string text);
// The integers as text, one to a line.
InputFn listInput(const std::vector<std::int64_t>& values);
std::string listText(const std::vector<std::int64_t>& values);
// Input read from a file descriptor.
InputFn streamInput(int fd);

// --- Execution under DOSBox --------------------------------------------------------------------

// The image as an MZ executable: code, then data, then the stack, one relocation per fixup.
std::vector<std::uint8_t> dosExecutable(const Image& image);

struct DosJob {
  std::vector<std::uint8_t> exe;
  std::string input;            // standard input, as a file
  bool readOnlyOutput = false;  // standard output on a file opened for reading: writes fail
};
struct DosResult {
  bool ran = false;          // the batch got as far as this job
  int status = -1;           // the exit status
  bool divideFault = false;  // ended by the divide-error interrupt
  std::string out, err;      // standard output and standard error, as written
};
struct DosBatch {
  bool ok = false;
  std::string error;  // why DOSBox did not run the batch to its end
  std::vector<DosResult> results;
};

// Runs the jobs one after another in one DOSBox session, headless and with a private
// configuration; gives up after `timeoutSeconds`.
DosBatch runDos(const std::vector<DosJob>& jobs, int timeoutSeconds = 120);

// --- Whole pipeline ----------------------------------------------------------------------------

// Everything one program went through, for the tests and for diagnostics.
struct Execution {
  enum class Stage { Compile, Join, Translate, Assemble, Run } stage = Stage::Compile;
  int compileStatus = 0;
  std::string compileOut, compileErr;  // the compiler's listing/dump and its error stream
  std::string joined;                  // the five files joined
  std::string instructions;            // kodikas.cod
  std::string error;                   // why the stage failed (not for a run-time fault)
  Image image;                         // valid from stage Run on
  RunResult result;                    // valid when stage is Run
  std::string output, errors;          // what the program wrote to handles 1 and 2
};

// Compiles `source` with the compiler binary in a fresh temporary directory (removed afterwards)
// and, if that succeeds, joins, translates, assembles and runs the program.
Execution compileAndRun(const std::string& compiler, std::string_view source, const InputFn& input,
                        const OutputFn& output, const RunLimits& limits = {});

// Convenience for tests: fixed input text, output collected into Execution::output and errors.
Execution compileAndRun(const std::string& compiler, std::string_view source,
                        const std::string& input, const RunLimits& limits = {});
Execution compileAndRun(const std::string& compiler, std::string_view source,
                        const std::vector<std::int64_t>& input, const RunLimits& limits = {});

// Compiles, translates and assembles only, for a run elsewhere (stage Run when that worked).
Execution compileOnly(const std::string& compiler, std::string_view source);

// --- Processes ---------------------------------------------------------------------------------

// Runs one program: argv[0] looked up on PATH, standard input from `stdinText`, in directory
// `dir`, with `env` added to the environment. Returns the exit status (or 128+signal, or -1 when
// it could not be started); a run longer than `timeoutSeconds` (when positive) is killed and
// has `timedOut` set.
struct ProcessResult {
  int status = -1;
  bool timedOut = false;
  std::string out, err;
};
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& dir,
                         std::string_view stdinText, const std::vector<std::string>& env = {},
                         int timeoutSeconds = 0);

// A directory under $TMPDIR (or /tmp) that is removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

bool findOnPath(const std::string& name);

}  // namespace i16c::harness
