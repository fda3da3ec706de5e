// The image on Unicorn in 16-bit real mode. The loader's work (segments, stack) and the DOS
// functions that the run-time module calls are done here; every instruction of the program and
// of the module runs unchanged.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "harness.h"

namespace i16c::harness {

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Exited: return "exited";
    case Outcome::DivideFault: return "divide fault";
    case Outcome::Runaway: return "runaway";
    case Outcome::StackFault: return "stack fault";
    case Outcome::MemoryFault: return "memory fault";
    case Outcome::LeftProgram: return "left the program";
    case Outcome::BadInterrupt: return "bad interrupt";
    case Outcome::InvalidInstruction: return "invalid instruction";
    case Outcome::ReadBeforeWrite: return "read before write";
  }
  return "?";
}

namespace {

constexpr std::uint64_t kCodeBase = std::uint64_t{kCodeSegment} << 4;
constexpr std::uint64_t kDataBase = std::uint64_t{kDataSegment} << 4;
constexpr std::uint64_t kStackBase = std::uint64_t{kStackSegment} << 4;
constexpr std::uint64_t kStackMap = 0x1000;
// DS and ES as the loader leaves them point at memory that is not mapped, so code that touches
// data before setting DS faults instead of quietly using the wrong segment.
constexpr std::uint16_t kPspSegment = 0x0800;
// What int 21h takes of the caller's stack: the flags and the return address that the interrupt
// pushes, and the nine registers DOS saves there before it moves to a stack of its own.
constexpr std::uint16_t kInterruptFrame = 6 + 18;
constexpr std::uint16_t kDosAccessDenied = 5;

struct Machine {
  uc_engine* uc = nullptr;
  const InputFn* input = nullptr;
  const OutputFn* output = nullptr;
  const Watch* watch = nullptr;
  RunResult* result = nullptr;
  bool done = false;
  std::uint16_t stackTop = 0;
  std::uint16_t programEnd = 0;
  std::map<std::uint16_t, std::size_t> varAt;  // data offset -> index of the variable there
  std::vector<std::string> varName;
  std::vector<bool> varWritten, varReported;
  std::optional<std::uint16_t> lastBlockEnd;  // the last byte of the program's latest block
  // While an int instruction is handled IP is past it, by this many bytes.
  std::uint16_t afterInt = 0;
  std::vector<char> buffer;

  std::uint16_t reg(int r) {
    std::uint16_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void setReg(int r, std::uint16_t v) { uc_reg_write(uc, r, &v); }
  void setCarry(bool on) {
    std::uint32_t f = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &f);
    f = on ? (f | 1u) : (f & ~1u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &f);
  }
  std::string at() {
    char buf[48];
    std::snprintf(buf, sizeof buf, " at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    return buf;
  }
  // The program's instruction that is running: the current one, or the last one the program
  // ran before it called into the module.
  std::optional<std::uint16_t> position() {
    const std::uint16_t ip = static_cast<std::uint16_t>(reg(UC_X86_REG_IP) - afterInt);
    if (reg(UC_X86_REG_CS) == kCodeSegment && ip < programEnd) return ip;
    return lastBlockEnd;
  }
  // Ends the run with a fault: `what` in plain words, `detail` the same with the addresses that
  // help whoever debugs the harness (the place is added to it).
  void stop(Outcome o, std::string what, std::string detail = {}) {
    if (done) return;
    result->outcome = o;
    result->message = (detail.empty() ? what : detail) + at();
    result->what = std::move(what);
    if (watch->position) result->at = position();
    done = true;
    uc_emu_stop(uc);
  }
  std::uint8_t byteAt(std::uint64_t address) {
    std::uint8_t b = 0;
    uc_mem_read(uc, address, &b, 1);
    return b;
  }
  // A div or idiv faults when the divisor is 0 or the quotient does not fit; the divisor,
  // from the instruction's operand, tells which.
  std::string divideFault() {
    const std::uint64_t pc = kCodeBase + reg(UC_X86_REG_IP);
    const std::uint8_t op = byteAt(pc), modrm = byteAt(pc + 1);
    const int mod = modrm >> 6, rm = modrm & 7;
    if ((op != 0xF6 && op != 0xF7) || ((modrm >> 3) & 7) < 6)
      return "division by zero or a quotient too large";
    const bool word = op == 0xF7;
    std::uint16_t divisor = 0;
    if (mod == 3) {
      static const int regs16[] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_BX,
                                   UC_X86_REG_SP, UC_X86_REG_BP, UC_X86_REG_SI, UC_X86_REG_DI};
      static const int regs8[] = {UC_X86_REG_AL, UC_X86_REG_CL, UC_X86_REG_DL, UC_X86_REG_BL,
                                  UC_X86_REG_AH, UC_X86_REG_CH, UC_X86_REG_DH, UC_X86_REG_BH};
      std::uint16_t v = 0;
      uc_reg_read(uc, word ? regs16[rm] : regs8[rm], &v);
      divisor = word ? v : (v & 0xFF);
    } else {
      const std::uint16_t bx = reg(UC_X86_REG_BX), bp = reg(UC_X86_REG_BP), si = reg(UC_X86_REG_SI),
                          di = reg(UC_X86_REG_DI);
      const std::uint16_t base[] = {std::uint16_t(bx + si),
                                    std::uint16_t(bx + di),
                                    std::uint16_t(bp + si),
                                    std::uint16_t(bp + di),
                                    si,
                                    di,
                                    bp,
                                    bx};
      std::uint16_t ea = base[rm];
      bool stack = rm == 2 || rm == 3 || rm == 6;
      if (mod == 0 && rm == 6) {
        ea = static_cast<std::uint16_t>(byteAt(pc + 2) | byteAt(pc + 3) << 8);
        stack = false;
      } else if (mod == 1) {
        ea = static_cast<std::uint16_t>(ea + static_cast<std::int8_t>(byteAt(pc + 2)));
      } else if (mod == 2) {
        ea = static_cast<std::uint16_t>(ea + (byteAt(pc + 2) | byteAt(pc + 3) << 8));
      }
      const std::uint64_t seg = reg(stack ? UC_X86_REG_SS : UC_X86_REG_DS);
      std::uint8_t bytes[2] = {0, 0};
      if (uc_mem_read(uc, (seg << 4) + ea, bytes, word ? 2 : 1) != UC_ERR_OK)
        return "division by zero or a quotient too large";
      divisor = static_cast<std::uint16_t>(bytes[0] | (word ? bytes[1] << 8 : 0));
    }
    if (divisor == 0) return "division by zero";
    return word ? "division overflow: the quotient does not fit in 16 bits"
                : "division overflow: the quotient does not fit in 8 bits";
  }
  // DS:DX, where functions 3Fh and 40h find their buffer.
  std::uint64_t bufferAddress() {
    return (std::uint64_t{reg(UC_X86_REG_DS)} << 4) + reg(UC_X86_REG_DX);
  }
  // The result of a DOS call: AX and the carry flag.
  void dosReturn(bool ok, std::uint16_t ax) {
    setReg(UC_X86_REG_AX, ax);
    setCarry(!ok);
  }

  // Function 3Fh: read from a handle, here only standard input.
  void dosRead() {
    std::uint16_t handle = reg(UC_X86_REG_BX), count = reg(UC_X86_REG_CX);
    if (handle != 0)
      return stop(Outcome::BadInterrupt,
                  "int 21h function 3Fh on handle " + std::to_string(handle));
    buffer.resize(count);
    std::ptrdiff_t n = count ? (*input)(buffer.data(), count) : 0;
    if (n < 0) return dosReturn(false, kDosAccessDenied);
    n = std::min<std::ptrdiff_t>(n, count);
    if (n > 0 && uc_mem_write(uc, bufferAddress(), buffer.data(), size_t(n)) != UC_ERR_OK)
      return stop(Outcome::MemoryFault, "int 21h function 3Fh: buffer outside memory");
    dosReturn(true, static_cast<std::uint16_t>(n));
  }

  // Function 40h: write to a handle, here standard output or standard error.
  void dosWrite() {
    std::uint16_t handle = reg(UC_X86_REG_BX), count = reg(UC_X86_REG_CX);
    if (handle != 1 && handle != 2)
      return stop(Outcome::BadInterrupt,
                  "int 21h function 40h on handle " + std::to_string(handle));
    buffer.resize(count);
    if (count && uc_mem_read(uc, bufferAddress(), buffer.data(), count) != UC_ERR_OK)
      return stop(Outcome::MemoryFault, "int 21h function 40h: buffer outside memory");
    if (!(*output)(handle, std::string_view(buffer.data(), count)))
      return dosReturn(false, kDosAccessDenied);
    dosReturn(true, count);
  }

  void onInterrupt(std::uint32_t intno) {
    if (done) return;  // the rest of a block that a hook has already ended
    // A divide fault leaves IP at the div; int 3 is dealt with below; any other is an int NN.
    afterInt = intno == 0 || intno == 3 ? 0 : 2;
    interrupt(intno);
    afterInt = 0;
  }

  void interrupt(std::uint32_t intno) {
    if (intno == 0)
      return stop(Outcome::DivideFault, divideFault(), "division by zero or a quotient too large");
    if (intno == 3) {
      // After int 3 IP points past the one-byte instruction.
      setReg(UC_X86_REG_IP, static_cast<std::uint16_t>(reg(UC_X86_REG_IP) - 1));
      return stop(Outcome::LeftProgram, "execution left the program");
    }
    if (intno != 0x21) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "interrupt %02Xh", intno);
      return stop(Outcome::BadInterrupt, buf);
    }
    // DOS would push its frame and the registers on the program's stack.
    if (reg(UC_X86_REG_SS) == kStackSegment && reg(UC_X86_REG_SP) < kInterruptFrame)
      return stop(Outcome::StackFault, "stack overflow", "stack overflow at int 21h");
    std::uint16_t ax = reg(UC_X86_REG_AX);
    switch (ax >> 8) {
      case 0x4C:
        result->outcome = Outcome::Exited;
        result->exitCode = ax & 0xFF;
        result->stackDepthAtExit = stackTop - reg(UC_X86_REG_SP);
        done = true;
        uc_emu_stop(uc);
        return;
      case 0x3F: return dosRead();
      case 0x40: return dosWrite();
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "int 21h function %02Xh is not provided", ax >> 8);
    stop(Outcome::BadInterrupt, buf);
  }

  bool onInvalidMemory(std::uint64_t addr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "access to unmapped address %05llXh",
                  static_cast<unsigned long long>(addr));
    if (addr >= kStackBase && addr < kStackBase + 0x10000)
      stop(Outcome::StackFault, "stack overflow");
    else
      stop(Outcome::MemoryFault, "access outside the program's memory", buf);
    return false;
  }

  // Each variable that the access of `size` bytes at `addr` touches.
  template <class F>
  void eachVariable(std::uint64_t addr, int size, F f) {
    std::uint64_t lo = addr - kDataBase, hi = lo + std::uint64_t(size);
    // The variable that starts at or before the first byte, and every one that starts inside.
    auto it = varAt.upper_bound(static_cast<std::uint16_t>(lo));
    if (it != varAt.begin()) --it;
    for (; it != varAt.end() && it->first < hi; ++it)
      if (it->first + 2u > lo) f(it->second);
  }

  void onVariableWrite(std::uint64_t addr, int size) {
    eachVariable(addr, size, [&](std::size_t v) {
      if (varWritten[v]) return;
      varWritten[v] = true;
      result->written.insert(varName[v]);
    });
  }

  // Reads by the module do not count: only the program's own code reads its variables.
  void onVariableRead(std::uint64_t addr, int size) {
    if (done) return;
    const std::uint16_t ip = reg(UC_X86_REG_IP);
    if (reg(UC_X86_REG_CS) != kCodeSegment || ip >= programEnd) return;
    eachVariable(addr, size, [&](std::size_t v) {
      if (varWritten[v] || varReported[v] || done) return;
      varReported[v] = true;
      if (!watch->readBeforeWrite(varName[v], ip))
        stop(Outcome::ReadBeforeWrite,
             "'" + varName[v] + "' is read before any value is stored in it");
    });
  }

  void onProgramBlock(std::uint64_t address, std::uint32_t size) {
    lastBlockEnd = static_cast<std::uint16_t>(address - kCodeBase + size - 1);
  }
};

void hookVariableRead(uc_engine*, uc_mem_type, std::uint64_t addr, int size, std::int64_t,
                      void* user) {
  static_cast<Machine*>(user)->onVariableRead(addr, size);
}

void hookProgramBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<Machine*>(user)->onProgramBlock(address, size);
}

void hookIntr(uc_engine*, std::uint32_t intno, void* user) {
  static_cast<Machine*>(user)->onInterrupt(intno);
}

bool hookInvalid(uc_engine*, uc_mem_type, std::uint64_t addr, int, std::int64_t, void* user) {
  return static_cast<Machine*>(user)->onInvalidMemory(addr);
}

// A read of the stack above its start: the program popped more than it pushed.
void hookStackRead(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
  auto* m = static_cast<Machine*>(user);
  m->stop(Outcome::StackFault, "stack underflow");
}

void hookVariableWrite(uc_engine*, uc_mem_type, std::uint64_t addr, int size, std::int64_t,
                       void* user) {
  static_cast<Machine*>(user)->onVariableWrite(addr, size);
}

bool hookInsnInvalid(uc_engine*, void* user) {
  auto* m = static_cast<Machine*>(user);
  m->stop(Outcome::InvalidInstruction, "invalid instruction");
  return false;
}

}  // namespace

RunResult run(const Image& image, const InputFn& input, const OutputFn& output,
              const RunLimits& limits, const Watch& watch) {
  RunResult result;
  Machine m;
  m.input = &input;
  m.output = &output;
  m.watch = &watch;
  m.result = &result;
  m.programEnd = image.programEnd;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &m.uc) != UC_ERR_OK) {
    result.outcome = Outcome::MemoryFault;
    result.message = "cannot start the emulator";
    return result;
  }
  uc_engine* uc = m.uc;
  std::vector<std::uint8_t> code = fixedCode(image, kDataSegment);
  std::vector<std::uint8_t> fill(0x10000, 0xCC);  // int 3 wherever the program is not
  uc_mem_map(uc, kCodeBase, 0x10000, UC_PROT_ALL);
  uc_mem_write(uc, kCodeBase, fill.data(), fill.size());
  uc_mem_write(uc, kCodeBase, code.data(), code.size());
  std::vector<std::uint8_t> junk(0x10000, 0xA5);  // uninitialised words read as A5A5h
  uc_mem_map(uc, kDataBase, 0x10000, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_write(uc, kDataBase, junk.data(), junk.size());
  uc_mem_write(uc, kDataBase, image.data.data(), image.data.size());
  uc_mem_map(uc, kStackBase, kStackMap, UC_PROT_READ | UC_PROT_WRITE);

  m.stackTop = static_cast<std::uint16_t>(std::min<std::uint32_t>(image.stackSize, kStackMap - 2));
  m.setReg(UC_X86_REG_CS, kCodeSegment);
  m.setReg(UC_X86_REG_SS, kStackSegment);
  m.setReg(UC_X86_REG_SP, m.stackTop);
  m.setReg(UC_X86_REG_DS, kPspSegment);
  m.setReg(UC_X86_REG_ES, kPspSegment);

  uc_hook h1, h2, h3, h4, h5, h6, h7;
  uc_hook_add(uc, &h1, UC_HOOK_INTR, reinterpret_cast<void*>(hookIntr), &m, 1, 0);
  uc_hook_add(uc, &h2, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hookInvalid), &m, 1, 0);
  uc_hook_add(uc, &h3, UC_HOOK_MEM_READ, reinterpret_cast<void*>(hookStackRead), &m,
              kStackBase + m.stackTop, kStackBase + kStackMap - 1);
  uc_hook_add(uc, &h4, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(hookInsnInvalid), &m, 1, 0);
  if (!image.variables.empty()) {
    std::uint16_t lo = 0xFFFF, hi = 0;
    for (const auto& [name, off] : image.variables) {
      m.varAt[off] = m.varName.size();
      m.varName.push_back(name);
      lo = std::min(lo, off);
      hi = std::max(hi, off);
    }
    m.varWritten.assign(m.varName.size(), false);
    m.varReported.assign(m.varName.size(), false);
    // Accesses that reach a variable from below are caught too.
    uc_hook_add(uc, &h5, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hookVariableWrite), &m,
                kDataBase + (lo ? lo - 1u : 0u), kDataBase + hi + 1u);
    if (watch.readBeforeWrite)
      uc_hook_add(uc, &h6, UC_HOOK_MEM_READ, reinterpret_cast<void*>(hookVariableRead), &m,
                  kDataBase + (lo ? lo - 1u : 0u), kDataBase + hi + 1u);
  }
  if (watch.position && image.programEnd)
    uc_hook_add(uc, &h7, UC_HOOK_BLOCK, reinterpret_cast<void*>(hookProgramBlock), &m, kCodeBase,
                kCodeBase + image.programEnd - 1u);

  // The count makes Unicorn stop after that many instructions: the runaway guard.
  uc_err err = uc_emu_start(uc, kCodeBase + image.entry, 0, 0, limits.maxInstructions);
  if (!m.done) {
    if (err != UC_ERR_OK) {
      result.outcome = Outcome::MemoryFault;
      result.message = std::string("emulator stopped: ") + uc_strerror(err) + m.at();
      result.what = "the emulator stopped";
    } else {
      result.outcome = Outcome::Runaway;
      result.message = "no exit after " + std::to_string(limits.maxInstructions) + " instructions";
      result.what = "stopped after " + std::to_string(limits.maxInstructions) +
                    " instructions without ending";
    }
    if (watch.position) result.at = m.position();
  }
  for (const auto& [name, off] : image.variables) {
    std::uint16_t v = 0;
    uc_mem_read(uc, kDataBase + off, &v, 2);
    result.variables[name] = static_cast<std::int16_t>(v);
  }
  uc_close(uc);
  return result;
}

InputFn textInput(std::string text) {
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(text), 0);
  return [state](char* buf, size_t n) -> std::ptrdiff_t {
    auto& [s, pos] = *state;
    size_t k = std::min(n, s.size() - pos);
    std::memcpy(buf, s.data() + pos, k);
    pos += k;
    return std::ptrdiff_t(k);
  };
}

std::string listText(const std::vector<std::int64_t>& values) {
  std::string s;
  for (auto v : values) s += std::to_string(v) + "\n";
  return s;
}

InputFn listInput(const std::vector<std::int64_t>& values) {
  return textInput(listText(values));
}

InputFn streamInput(int fd) {
  return [fd](char* buf, size_t n) -> std::ptrdiff_t {
    while (true) {
      ssize_t k = ::read(fd, buf, n);
      if (k >= 0 || errno != EINTR) return k;
    }
  };
}

}  // namespace i16c::harness
