// Instruction lines and the peephole window they pass through on their way to kodikas.cod.
#pragma once
#include <cstddef>
#include <string_view>

#include "driver/driver.h"

namespace i16c {

class PeepWindow {
 public:
  explicit PeepWindow(Sink& out);
  void reset();
  // One instruction; an empty operand is absent, and operands after an absent one are not written.
  // Opcodes and operands are fixed texts and record names, each at most kText bytes.
  void emit(char indentFlag, std::string_view opcode, std::string_view op1 = {},
            std::string_view op2 = {}, std::string_view op3 = {});
  // Writes what is still pending, unchanged.
  void flush();

  int state() const { return slots_[top_]->state; }

  static constexpr std::size_t kText = 40;

 private:
  // One pending instruction, formatted once; the fields are fixed arrays so that holding and
  // lowering an instruction never allocates.
  struct Slot {
    int state = 8;
    bool add = false;  // the opcode begins with "add"
    unsigned char op1Size = 0, op2Size = 0;
    unsigned short lineSize = 0;
    char op1[kText], op2[kText];
    char line[16 + 4 * kText];
    std::string_view op1View() const { return {op1, op1Size}; }
    std::string_view op2View() const { return {op2, op2Size}; }
    std::string_view lineView() const { return {line, lineSize}; }
  };
  Sink& out_;
  Slot store_[6];
  Slot* slots_[5];  // slots_[0] is the sentinel
  Slot* in_;        // the incoming instruction
  int top_ = 0;
};

}  // namespace i16c
