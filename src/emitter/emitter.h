// Instruction lines and the peephole window they pass through on their way to kodikas.cod.
#pragma once
#include <string>
#include <string_view>

#include "driver/driver.h"

namespace i16c {

class PeepWindow {
 public:
  explicit PeepWindow(Sink& out) : out_(out) {}
  void reset();
  // One instruction; an empty operand is absent, and operands after an absent one are not written.
  void emit(char indentFlag, std::string_view opcode, std::string_view op1 = {},
            std::string_view op2 = {}, std::string_view op3 = {});
  // Writes what is still pending, unchanged.
  void flush();

  int state() const { return slots_[top_].state; }

 private:
  struct Slot {
    int state = 8;
    std::string opcode, op1, op2, line;
  };
  Sink& out_;
  Slot slots_[5];
  int top_ = 0;
  std::string line_;  // the incoming instruction's formatted line
};

}  // namespace i16c
