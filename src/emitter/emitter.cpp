#include "emitter/emitter.h"

#include <cstring>
#include <utility>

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

PeepWindow::PeepWindow(Sink& out) : out_(out) {
  for (int i = 0; i < 5; ++i) slots_[i] = &store_[i];
  in_ = &store_[5];
}

void PeepWindow::reset() {
  top_ = 0;
  slots_[0]->state = 8;
}

void PeepWindow::flush() {
  for (int i = 1; i <= top_; ++i) out_.put(slots_[i]->lineView());
  top_ = 0;
}

namespace {

char* append(char* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an absent operand may have no data at all
  return p + s.size();
}

}  // namespace

void PeepWindow::emit(char indentFlag, std::string_view opcode, std::string_view op1,
                      std::string_view op2, std::string_view op3) {
  // The generator's longest text is "_" and a 32-character name; anything longer is not one of
  // its instructions and must not run past the slot.
  if (opcode.size() > kText || op1.size() > kText || op2.size() > kText || op3.size() > kText)
    throw Fatal{1, Fatal::Stream::Err, "i16c: internal error: instruction text too long\n"};
  Slot& in = *in_;
  char* p = in.line;
  if (indentFlag == 'y') p = append(p, kIndent);
  p = append(p, opcode);
  if (!op1.empty()) {
    *p++ = ' ';
    p = append(p, op1);
    if (!op2.empty()) {
      *p++ = ',';
      p = append(p, op2);
      if (!op3.empty()) {
        *p++ = ',';
        p = append(p, op3);
      }
    }
  }
  *p++ = '\n';
  in.lineSize = static_cast<unsigned short>(p - in.line);

  const Class cls = classify(opcode);
  bool fieldsStored = false;
  auto storeFields = [&] {
    if (fieldsStored) return;
    fieldsStored = true;
    append(in.op1, op1);
    in.op1Size = static_cast<unsigned char>(op1.size());
    append(in.op2, op2);
    in.op2Size = static_cast<unsigned char>(op2.size());
    in.add = opcode.substr(0, 3) == "add";
  };
  auto writeLine = [this](std::string_view a, std::string_view b, std::string_view c = {}) {
    char* q = out_.room(Sink::kRoom);
    char* e = append(q, kIndent);
    e = append(e, a);
    *e++ = ' ';
    e = append(e, b);
    if (!c.empty()) {
      *e++ = ',';
      e = append(e, c);
    }
    *e++ = '\n';
    out_.advance(static_cast<std::size_t>(e - q));
  };
  // Moves slot `from` down into slot `to` as a lone pending mov.
  auto lowerMov = [this](int from, int to) {
    std::swap(slots_[to], slots_[from]);
    slots_[to]->state = 11;
  };

  for (;;) {
    const int state = slots_[top_]->state;
    const Transition* row = kTransitions;
    while (row->state != state || (row->incoming != Any && row->incoming != cls)) ++row;
    switch (row->step) {
      case Hold: {
        storeFields();
        ++top_;
        std::swap(slots_[top_], in_);
        slots_[top_]->state = row->next;
        return;
      }
      case WriteIncoming:
        out_.put(in.lineView());
        return;
      case Settle1:
        out_.put(slots_[top_]->lineView());
        top_ -= 1;
        break;
      case Settle2:
        out_.put(slots_[top_ - 1]->lineView());
        out_.put(slots_[top_]->lineView());
        top_ -= 2;
        break;
      case PushPopRule: {
        const std::string_view x = slots_[top_ - 1]->op1View();
        const std::string_view y = slots_[top_]->op1View();
        if (x != y) writeLine("mov", y, x);
        top_ -= 2;
        break;
      }
      case MovPairRule: {
        const Slot& a = *slots_[top_ - 1];
        const Slot& b = *slots_[top_];
        if (a.op1View() == b.op2View() && a.op2View() == b.op1View()) {
          out_.put(a.lineView());
          top_ -= 2;
        } else if (a.op1View() == b.op1View()) {
          out_.put(b.lineView());
          top_ -= 2;
        } else {
          out_.put(a.lineView());
          lowerMov(top_, top_ - 1);
          top_ -= 1;
        }
        break;
      }
      case LoadStoreRule: {
        const Slot& load = *slots_[top_ - 2];
        const Slot& op = *slots_[top_ - 1];
        const Slot& store = *slots_[top_];
        const std::string_view k = op.op2View();
        // Rewriting into one instruction on memory is valid only when K is not memory too,
        // and only when the add or sub works on the register just loaded.
        if (load.op1View() == store.op2View() && load.op2View() == store.op1View() &&
            op.op1View() == load.op1View() && (isRegister(k) || isDecimal(k))) {
          if (k == "1") {
            writeLine(op.add ? "inc" : "dec", store.op1View());
          } else {
            writeLine(op.add ? "add" : "sub", store.op1View(), k);
          }
          top_ -= 3;
        } else {
          out_.put(load.lineView());
          out_.put(op.lineView());
          lowerMov(top_, top_ - 2);
          top_ -= 2;
        }
        break;
      }
    }
  }
}

}  // namespace i16c
