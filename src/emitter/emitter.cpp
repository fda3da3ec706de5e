#include "emitter/emitter.h"

namespace i16c {

namespace {

enum Class { Push, Pop, Mov, AddSub, Other, Any };

Class classify(std::string_view op) {
  if (op.substr(0, 4) == "push") return Push;
  std::string_view three = op.substr(0, 3);
  if (three == "mov") return Mov;
  if (three == "pop") return Pop;
  if (three == "add" || three == "sub") return AddSub;
  return Other;
}

enum Step {
  Hold,           // keep the instruction in a new top slot with the row's state
  WriteIncoming,  // write it at once
  Settle1,        // write the top slot's line; pop 1
  Settle2,        // write the two top slots' lines, older first; pop 2
  PushPopRule,
  LoadStoreRule,
  MovPairRule,
};

struct Transition {
  int state;
  Class incoming;
  Step step;
  int next;  // the new slot's state, for Hold
};

// First matching row wins. Only Hold and WriteIncoming consume the instruction; every other
// row lowers the window and lets the next pass look again.
constexpr Transition kTransitions[] = {
    {8, Push, Hold, 9},    {8, Mov, Hold, 11},     {8, Any, WriteIncoming, 0},
    {9, Pop, Hold, 10},    {9, Any, Settle1, 0},
    {10, Any, PushPopRule, 0},
    {11, Mov, Hold, 16},   {11, AddSub, Hold, 13}, {11, Any, Settle1, 0},
    {13, Mov, Hold, 15},   {13, Any, Settle2, 0},
    {15, Any, LoadStoreRule, 0},
    {16, Any, MovPairRule, 0},
};

bool isRegister(std::string_view s) {
  for (std::string_view r : {"ax", "bx", "cx", "dx", "si", "di", "bp", "sp"})
    if (s == r) return true;
  return false;
}

bool isDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

constexpr std::string_view kIndent = "      ";

}  // namespace

void PeepWindow::reset() {
  top_ = 0;
  slots_[0].state = 8;
}

void PeepWindow::flush() {
  for (int i = 1; i <= top_; ++i) out_.put(slots_[i].line);
  top_ = 0;
}

void PeepWindow::emit(char indentFlag, std::string_view opcode, std::string_view op1,
                      std::string_view op2, std::string_view op3) {
  line_.clear();
  if (indentFlag == 'y') line_ += kIndent;
  line_ += opcode;
  if (!op1.empty()) {
    line_ += ' ';
    line_ += op1;
    if (!op2.empty()) {
      line_ += ',';
      line_ += op2;
      if (!op3.empty()) {
        line_ += ',';
        line_ += op3;
      }
    }
  }
  line_ += '\n';

  const Class cls = classify(opcode);
  auto writeLine = [this](std::string_view a, std::string_view b, std::string_view c = {}) {
    out_.put(kIndent);
    out_.put(a);
    out_.put(' ');
    out_.put(b);
    if (!c.empty()) {
      out_.put(',');
      out_.put(c);
    }
    out_.put('\n');
  };
  // Moves slot `from` down into slot `to` as a lone pending mov.
  auto lowerMov = [this](int from, int to) {
    Slot& dst = slots_[to];
    Slot& src = slots_[from];
    dst.state = 11;
    std::swap(dst.op1, src.op1);
    std::swap(dst.op2, src.op2);
    std::swap(dst.line, src.line);
  };

  for (;;) {
    const int state = slots_[top_].state;
    const Transition* row = kTransitions;
    while (row->state != state || (row->incoming != Any && row->incoming != cls)) ++row;
    switch (row->step) {
      case Hold: {
        Slot& s = slots_[++top_];
        s.state = row->next;
        s.opcode = opcode;
        s.op1 = op1;
        s.op2 = op2;
        s.line = line_;
        return;
      }
      case WriteIncoming:
        out_.put(line_);
        return;
      case Settle1:
        out_.put(slots_[top_].line);
        top_ -= 1;
        break;
      case Settle2:
        out_.put(slots_[top_ - 1].line);
        out_.put(slots_[top_].line);
        top_ -= 2;
        break;
      case PushPopRule: {
        const std::string& x = slots_[top_ - 1].op1;
        const std::string& y = slots_[top_].op1;
        if (x != y) writeLine("mov", y, x);
        top_ -= 2;
        break;
      }
      case MovPairRule: {
        Slot& a = slots_[top_ - 1];
        Slot& b = slots_[top_];
        if (a.op1 == b.op2 && a.op2 == b.op1) {
          out_.put(a.line);
          top_ -= 2;
        } else if (a.op1 == b.op1) {
          out_.put(b.line);
          top_ -= 2;
        } else {
          out_.put(a.line);
          lowerMov(top_, top_ - 1);
          top_ -= 1;
        }
        break;
      }
      case LoadStoreRule: {
        Slot& load = slots_[top_ - 2];
        Slot& op = slots_[top_ - 1];
        Slot& store = slots_[top_];
        const std::string& k = op.op2;
        // Rewriting into one instruction on memory is valid only when K is not memory too,
        // and only when the add or sub works on the register just loaded.
        if (load.op1 == store.op2 && load.op2 == store.op1 && op.op1 == load.op1 &&
            (isRegister(k) || isDecimal(k))) {
          const bool add = op.opcode.compare(0, 3, "add") == 0;
          if (k == "1") {
            writeLine(add ? "inc" : "dec", store.op1);
          } else {
            writeLine(add ? "add" : "sub", store.op1, k);
          }
          top_ -= 3;
        } else {
          out_.put(load.line);
          out_.put(op.line);
          lowerMov(top_, top_ - 2);
          top_ -= 2;
        }
        break;
      }
    }
  }
}

}  // namespace i16c
