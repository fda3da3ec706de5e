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
  RunResult* result = nullptr;
  bool done = false;
  std::uint16_t stackTop = 0;
  std::map<std::uint16_t, std::string> varAt;  // data offset -> the program variable there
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
  void stop(Outcome o, std::string msg) {
    if (done) return;
    result->outcome = o;
    result->message = std::move(msg);
    done = true;
    uc_emu_stop(uc);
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
                  "int 21h function 3Fh on handle " + std::to_string(handle) + at());
    buffer.resize(count);
    std::ptrdiff_t n = count ? (*input)(buffer.data(), count) : 0;
    if (n < 0) return dosReturn(false, kDosAccessDenied);
    n = std::min<std::ptrdiff_t>(n, count);
    if (n > 0 && uc_mem_write(uc, bufferAddress(), buffer.data(), size_t(n)) != UC_ERR_OK)
      return stop(Outcome::MemoryFault, "int 21h function 3Fh: buffer outside memory" + at());
    dosReturn(true, static_cast<std::uint16_t>(n));
  }

  // Function 40h: write to a handle, here standard output or standard error.
  void dosWrite() {
    std::uint16_t handle = reg(UC_X86_REG_BX), count = reg(UC_X86_REG_CX);
    if (handle != 1 && handle != 2)
      return stop(Outcome::BadInterrupt,
                  "int 21h function 40h on handle " + std::to_string(handle) + at());
    buffer.resize(count);
    if (count && uc_mem_read(uc, bufferAddress(), buffer.data(), count) != UC_ERR_OK)
      return stop(Outcome::MemoryFault, "int 21h function 40h: buffer outside memory" + at());
    if (!(*output)(handle, std::string_view(buffer.data(), count)))
      return dosReturn(false, kDosAccessDenied);
    dosReturn(true, count);
  }

  void onInterrupt(std::uint32_t intno) {
    if (intno == 0)
      return stop(Outcome::DivideFault, "division by zero or a quotient too large" + at());
    if (intno == 3) {
      // After int 3 IP points past the one-byte instruction.
      setReg(UC_X86_REG_IP, static_cast<std::uint16_t>(reg(UC_X86_REG_IP) - 1));
      return stop(Outcome::LeftProgram, "execution left the program" + at());
    }
    if (intno != 0x21) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "interrupt %02Xh", intno);
      return stop(Outcome::BadInterrupt, buf + at());
    }
    // DOS would push its frame and the registers on the program's stack.
    if (reg(UC_X86_REG_SS) == kStackSegment && reg(UC_X86_REG_SP) < kInterruptFrame)
      return stop(Outcome::StackFault, "stack overflow at int 21h" + at());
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
    stop(Outcome::BadInterrupt, buf + at());
  }

  bool onInvalidMemory(std::uint64_t addr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "access to unmapped address %05llXh",
                  static_cast<unsigned long long>(addr));
    if (addr >= kStackBase && addr < kStackBase + 0x10000)
      stop(Outcome::StackFault, "stack overflow" + at());
    else
      stop(Outcome::MemoryFault, buf + at());
    return false;
  }

  void onVariableWrite(std::uint64_t addr, int size) {
    std::uint64_t lo = addr - kDataBase, hi = lo + std::uint64_t(size);
    // The variable that starts at or before the first byte, and every one that starts inside.
    auto it = varAt.upper_bound(static_cast<std::uint16_t>(lo));
    if (it != varAt.begin()) --it;
    for (; it != varAt.end() && it->first < hi; ++it)
      if (it->first + 2u > lo) result->written.insert(it->second);
  }
};

void hookIntr(uc_engine*, std::uint32_t intno, void* user) {
  static_cast<Machine*>(user)->onInterrupt(intno);
}

bool hookInvalid(uc_engine*, uc_mem_type, std::uint64_t addr, int, std::int64_t, void* user) {
  return static_cast<Machine*>(user)->onInvalidMemory(addr);
}

// A read of the stack above its start: the program popped more than it pushed.
void hookStackRead(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
  auto* m = static_cast<Machine*>(user);
  m->stop(Outcome::StackFault, "stack underflow" + m->at());
}

void hookVariableWrite(uc_engine*, uc_mem_type, std::uint64_t addr, int size, std::int64_t,
                       void* user) {
  static_cast<Machine*>(user)->onVariableWrite(addr, size);
}

bool hookInsnInvalid(uc_engine*, void* user) {
  auto* m = static_cast<Machine*>(user);
  m->stop(Outcome::InvalidInstruction, "invalid instruction" + m->at());
  return false;
}

}  // namespace

RunResult run(const Image& image, const InputFn& input, const OutputFn& output,
              const RunLimits& limits) {
  RunResult result;
  Machine m;
  m.input = &input;
  m.output = &output;
  m.result = &result;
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

  uc_hook h1, h2, h3, h4, h5;
  uc_hook_add(uc, &h1, UC_HOOK_INTR, reinterpret_cast<void*>(hookIntr), &m, 1, 0);
  uc_hook_add(uc, &h2, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hookInvalid), &m, 1, 0);
  uc_hook_add(uc, &h3, UC_HOOK_MEM_READ, reinterpret_cast<void*>(hookStackRead), &m,
              kStackBase + m.stackTop, kStackBase + kStackMap - 1);
  uc_hook_add(uc, &h4, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(hookInsnInvalid), &m, 1, 0);
  if (!image.variables.empty()) {
    std::uint16_t lo = 0xFFFF, hi = 0;
    for (const auto& [name, off] : image.variables) {
      m.varAt[off] = name;
      lo = std::min(lo, off);
      hi = std::max(hi, off);
    }
    // Stores that reach a variable from below are caught too.
    uc_hook_add(uc, &h5, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hookVariableWrite), &m,
                kDataBase + (lo ? lo - 1u : 0u), kDataBase + hi + 1u);
  }

  // The count makes Unicorn stop after that many instructions: the runaway guard.
  uc_err err = uc_emu_start(uc, kCodeBase + image.entry, 0, 0, limits.maxInstructions);
  if (!m.done) {
    if (err != UC_ERR_OK) {
      result.outcome = Outcome::MemoryFault;
      result.message = std::string("emulator stopped: ") + uc_strerror(err) + m.at();
    } else {
      result.outcome = Outcome::Runaway;
      result.message = "no exit after " + std::to_string(limits.maxInstructions) + " instructions";
    }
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
