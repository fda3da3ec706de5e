// The image on Unicorn in 16-bit real mode. The loader's work (segments, stack) and the external
// routines are done here; the program's own instructions run unchanged.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "harness.h"

namespace i16c::harness {

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Exited: return "exited";
    case Outcome::DivideFault: return "divide fault";
    case Outcome::UnknownCall: return "unknown call";
    case Outcome::Runaway: return "runaway";
    case Outcome::InputExhausted: return "input exhausted";
    case Outcome::BadInput: return "bad input";
    case Outcome::BadPrintCall: return "bad _PrintInt call";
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
// DS and ES as the loader leaves them point at memory that is not mapped, so a program that
// touches its data before setting DS faults instead of quietly using the wrong segment.
constexpr std::uint16_t kPspSegment = 0x0800;
// Every external routine is "int kStubInt; ret" at its address.
constexpr std::uint8_t kStubInt = 0xF0;
// What a C routine may leave in the registers it does not have to preserve.
constexpr std::uint16_t kClobber = 0xBEEF;

struct Machine {
  uc_engine* uc = nullptr;
  const Image* image = nullptr;
  const InputFn* input = nullptr;
  const OutputFn* output = nullptr;
  RunResult* result = nullptr;
  bool done = false;
  std::uint16_t stackTop = 0;

  std::uint16_t reg(int r) {
    std::uint16_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void setReg(int r, std::uint16_t v) { uc_reg_write(uc, r, &v); }
  std::uint16_t word(std::uint64_t addr) {
    std::uint16_t v = 0;
    uc_mem_read(uc, addr, &v, 2);
    return v;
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
  void clobberScratch() {
    setReg(UC_X86_REG_BX, kClobber);
    setReg(UC_X86_REG_CX, kClobber);
    setReg(UC_X86_REG_DX, kClobber);
  }

  void readInt() {
    InputItem item = (*input)();
    if (item.bad) return stop(Outcome::BadInput, "_ReadInt: not an integer: " + item.text);
    if (!item.value) return stop(Outcome::InputExhausted, "_ReadInt: no more input");
    clobberScratch();
    setReg(UC_X86_REG_AX, static_cast<std::uint16_t>(*item.value));
  }

  void printInt() {
    std::uint16_t sp = reg(UC_X86_REG_SP);
    std::uint64_t ss = std::uint64_t{reg(UC_X86_REG_SS)} << 4;
    // [sp] is the return address, then the 10 pushed last, then the value.
    if (std::uint32_t{sp} + 6 > stackTop)
      return stop(Outcome::BadPrintCall, "_PrintInt: fewer than two words on the stack");
    std::uint16_t ten = word(ss + std::uint16_t(sp + 2));
    if (ten != 10)
      return stop(Outcome::BadPrintCall,
                  "_PrintInt: found " + std::to_string(ten) + " where the 10 belongs");
    auto value = static_cast<std::int16_t>(word(ss + std::uint16_t(sp + 4)));
    std::string line = std::to_string(value) + "\n";
    (*output)(line);
    clobberScratch();
    setReg(UC_X86_REG_AX, static_cast<std::uint16_t>(line.size()));
  }

  void onInterrupt(std::uint32_t intno) {
    std::uint16_t ip = reg(UC_X86_REG_IP);
    if (intno == 0) return stop(Outcome::DivideFault, "division by zero or a quotient too large" + at());
    if (intno == 0x21) {
      std::uint16_t ax = reg(UC_X86_REG_AX);
      if ((ax >> 8) == 0x4C) {
        result->outcome = Outcome::Exited;
        result->exitCode = ax & 0xFF;
        result->stackDepthAtExit = stackTop - reg(UC_X86_REG_SP);
        done = true;
        uc_emu_stop(uc);
        return;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "int 21h function %02Xh is not provided", ax >> 8);
      return stop(Outcome::BadInterrupt, buf + at());
    }
    std::uint16_t cs = reg(UC_X86_REG_CS);
    // After "int n" IP points past the two-byte instruction.
    std::uint16_t site = static_cast<std::uint16_t>(ip - 2);
    if (intno == kStubInt && cs == kCodeSegment && site >= kStubBase &&
        (site - kStubBase) % kStubSize == 0) {
      size_t k = (site - kStubBase) / kStubSize;
      if (k < image->externs.size()) {
        const std::string& name = image->externs[k];
        if (name == "_ReadInt") return readInt();
        if (name == "_PrintInt") return printInt();
        return stop(Outcome::UnknownCall, "call of the unknown external routine " + name);
      }
    }
    if (intno == 3) return stop(Outcome::LeftProgram, "execution left the program" + at());
    char buf[48];
    std::snprintf(buf, sizeof buf, "interrupt %02Xh", intno);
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
  m.image = &image;
  m.input = &input;
  m.output = &output;
  m.result = &result;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &m.uc) != UC_ERR_OK) {
    result.outcome = Outcome::MemoryFault;
    result.message = "cannot start the emulator";
    return result;
  }
  uc_engine* uc = m.uc;
  std::vector<std::uint8_t> fill(0x10000, 0xCC);  // int 3 wherever the program is not
  uc_mem_map(uc, kCodeBase, 0x10000, UC_PROT_ALL);
  uc_mem_write(uc, kCodeBase, fill.data(), fill.size());
  uc_mem_write(uc, kCodeBase, image.code.data(), image.code.size());
  for (size_t k = 0; k < image.externs.size(); ++k) {
    const std::uint8_t stub[kStubSize] = {0xCD, kStubInt, 0xC3, 0xCC};
    uc_mem_write(uc, kCodeBase + kStubBase + k * kStubSize, stub, kStubSize);
  }
  std::vector<std::uint8_t> junk(0x10000, 0xA5);  // uninitialised words read as A5A5h
  uc_mem_map(uc, kDataBase, 0x10000, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_write(uc, kDataBase, junk.data(), junk.size());
  uc_mem_map(uc, kStackBase, kStackMap, UC_PROT_READ | UC_PROT_WRITE);

  m.stackTop = static_cast<std::uint16_t>(std::min<std::uint32_t>(image.stackSize, kStackMap - 2));
  m.setReg(UC_X86_REG_CS, kCodeSegment);
  m.setReg(UC_X86_REG_SS, kStackSegment);
  m.setReg(UC_X86_REG_SP, m.stackTop);
  m.setReg(UC_X86_REG_DS, kPspSegment);
  m.setReg(UC_X86_REG_ES, kPspSegment);

  uc_hook h1, h2, h3, h4;
  uc_hook_add(uc, &h1, UC_HOOK_INTR, reinterpret_cast<void*>(hookIntr), &m, 1, 0);
  uc_hook_add(uc, &h2, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hookInvalid), &m, 1, 0);
  uc_hook_add(uc, &h3, UC_HOOK_MEM_READ, reinterpret_cast<void*>(hookStackRead), &m,
              kStackBase + m.stackTop, kStackBase + kStackMap - 1);
  uc_hook_add(uc, &h4, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(hookInsnInvalid), &m, 1, 0);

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
  for (const auto& [name, off] : image.data) {
    std::uint16_t v = 0;
    uc_mem_read(uc, kDataBase + off, &v, 2);
    result.variables[name] = static_cast<std::int16_t>(v);
  }
  uc_close(uc);
  return result;
}

InputFn listInput(std::vector<std::int64_t> values) {
  auto pos = std::make_shared<size_t>(0);
  auto vals = std::make_shared<std::vector<std::int64_t>>(std::move(values));
  return [pos, vals]() {
    InputItem item;
    if (*pos < vals->size()) item.value = (*vals)[(*pos)++];
    return item;
  };
}

InputFn streamInput(int fd) {
  // Reads a byte at a time so that nothing beyond the integer is taken from a shared stream.
  return [fd]() {
    InputItem item;
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && std::isspace(static_cast<unsigned char>(c))) {
    }
    if (n != 1) return item;
    std::string text(1, c);
    while ((n = ::read(fd, &c, 1)) == 1 && !std::isspace(static_cast<unsigned char>(c))) text += c;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = i < text.size();
    std::int64_t v = 0;
    for (size_t j = i; j < text.size(); ++j) {
      if (!std::isdigit(static_cast<unsigned char>(text[j])))
        digits = false;
      else
        v = (v * 10 + (text[j] - '0')) % 65536;  // a word holds the value modulo 65536
    }
    if (!digits) {
      item.bad = true;
      item.text = text;
      return item;
    }
    item.value = text[0] == '-' ? -v : v;
    return item;
  };
}

}  // namespace i16c::harness
