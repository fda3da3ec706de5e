// Running i16c's generated program: join the five files, translate the joined MASM-style source
// into nasm syntax, assemble it to a flat 16-bit image and run that image on Unicorn.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i16c::harness {

// The five files in the order in which they form one program.
extern const char* const kPieces[5];

// Joins the five files of `dir`. On a missing or unreadable file returns nothing and sets `error`.
std::optional<std::string> joinPieces(const std::string& dir, std::string& error);

// --- Translation -------------------------------------------------------------------------------

// Where the emulator loads things; the translation maps "@data" onto kDataSegment.
inline constexpr std::uint16_t kCodeSegment = 0x1000;
inline constexpr std::uint16_t kDataSegment = 0x2000;
inline constexpr std::uint16_t kStackSegment = 0x3000;
// The code segment's last 256 bytes hold the stand-ins for the external routines.
inline constexpr std::uint16_t kStubBase = 0xFF00;
inline constexpr std::uint16_t kStubSize = 4;

struct Translation {
  bool ok = false;
  std::string error;  // "line N: ..." when not ok
  std::string nasm;   // the program in nasm syntax (without the map directive)
  std::string entry;  // the label named by "end"
  std::uint32_t stackSize = 0;
  std::vector<std::string>
      externs;  // in declaration order; extern k lives at kStubBase + k*kStubSize
};

Translation translate(std::string_view joined);

// --- Assembly ----------------------------------------------------------------------------------

struct Image {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> code;  // loaded at kCodeSegment:0
  std::uint16_t entry = 0;         // offset of the entry label
  std::uint32_t stackSize = 0;
  std::vector<std::string> externs;
  std::map<std::string, std::uint16_t> data;  // variable label -> offset in the data segment
};

// Runs nasm (found on PATH) in a private temporary directory that is removed afterwards.
Image assemble(const Translation& t);

// --- Execution ---------------------------------------------------------------------------------

enum class Outcome {
  Exited,          // int 21h, function 4Ch
  DivideFault,     // idiv with divisor 0 or a quotient that does not fit
  UnknownCall,     // call of an external routine other than _ReadInt and _PrintInt
  Runaway,         // the instruction limit was reached
  InputExhausted,  // _ReadInt with no integer left
  BadInput,        // _ReadInt found something that is not an integer
  BadPrintCall,    // _PrintInt did not find the constant 10 under the return address
  StackFault,      // the stack grew past its size, or was popped past its start
  MemoryFault,     // any other access outside the loaded program
  LeftProgram,     // execution reached bytes that are not part of the program
  BadInterrupt,    // an interrupt or DOS function the program has no business calling
  InvalidInstruction,
};
const char* outcomeName(Outcome o);

// The next integer of the program's input: a value, or nothing at the end, or `bad` set.
struct InputItem {
  std::optional<std::int64_t> value;
  bool bad = false;
  std::string text;  // what was found when bad
};
using InputFn = std::function<InputItem()>;
using OutputFn = std::function<void(std::string_view)>;

struct RunLimits {
  std::uint64_t maxInstructions = 10'000'000;
};

struct RunResult {
  Outcome outcome = Outcome::Exited;
  int exitCode = 0;     // AL of the 4Ch call
  std::string message;  // a line describing a fault
  std::uint64_t instructions = 0;
  int stackDepthAtExit = 0;  // bytes still pushed when the program ended; 0 for balanced code
  std::map<std::string, std::int16_t> variables;  // final values, for diagnostics
};

RunResult run(const Image& image, const InputFn& input, const OutputFn& output,
              const RunLimits& limits = {});

// Reads integers from a fixed list.
InputFn listInput(std::vector<std::int64_t> values);
// Reads whitespace-separated integers from a file descriptor, a line at a time when it is a
// terminal.
InputFn streamInput(int fd);

// --- Whole pipeline ----------------------------------------------------------------------------

// Everything one program went through, for the tests and for diagnostics.
struct Execution {
  enum class Stage { Compile, Join, Translate, Assemble, Run } stage = Stage::Compile;
  int compileStatus = 0;
  std::string compileOut, compileErr;  // the compiler's listing/dump and its error stream
  std::string joined;                  // the five files joined
  std::string instructions;            // kodikas.cod
  std::string error;                   // why the stage failed (not for a run-time fault)
  RunResult result;                    // valid when stage is Run
  std::string output;                  // what the program printed
};

// Compiles `source` with the compiler binary in a fresh temporary directory (removed afterwards)
// and, if that succeeds, joins, translates, assembles and runs the program.
Execution compileAndRun(const std::string& compiler, std::string_view source, const InputFn& input,
                        const OutputFn& output, const RunLimits& limits = {});

// Convenience for tests: fixed input, output collected into Execution::output.
Execution compileAndRun(const std::string& compiler, std::string_view source,
                        const std::vector<std::int64_t>& input, const RunLimits& limits = {});

// Runs one program: argv[0] looked up on PATH, standard input from `stdinText`, in directory
// `dir`. Returns the exit status (or 128+signal, or -1 when it could not be started).
struct ProcessResult {
  int status = -1;
  std::string out, err;
};
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& dir,
                         std::string_view stdinText);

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
