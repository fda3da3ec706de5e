#include "emitter/emitter.h"

#include <array>
#include <cstring>
#include <utility>

namespace i16c {

namespace {

using Class = PeepWindow::OpClass;
using enum PeepWindow::OpClass;
constexpr int kClasses = 5;
// In a transition: an instruction of any class.
constexpr Class Any = static_cast<Class>(kClasses);

enum Step : unsigned char {
  Hold,           // keep the instruction in a new top slot with the row's state
  WriteIncoming,  // write it at once
  Settle1,        // write the top slot's line; pop 1
  Settle2,        // write the two top slots' lines, older first; pop 2
  PushPopRule,
  LoadStoreRule,
  MovPairRule,
};

using State = PeepWindow::State;
using enum PeepWindow::State;

struct Transition {
  State state;
  Class incoming;
  Step step;
  State next;  // the new slot's state, for Hold
};

// First matching row wins. Only Hold and WriteIncoming consume the instruction; every other
// row lowers the window and lets the next pass look again.
// clang-format off
constexpr Transition kTransitions[] = {
    {PEEP_EMPTY, Push, Hold, PEEP_PUSH},
    {PEEP_EMPTY, Mov, Hold, PEEP_MOV},
    {PEEP_EMPTY, Any, WriteIncoming, PEEP_EMPTY},
    {PEEP_PUSH, Pop, Hold, PEEP_PUSH_POP},
    {PEEP_PUSH, Any, Settle1, PEEP_EMPTY},
    {PEEP_PUSH_POP, Any, PushPopRule, PEEP_EMPTY},
    {PEEP_MOV, Mov, Hold, PEEP_MOV_MOV},
    {PEEP_MOV, AddSub, Hold, PEEP_MOV_ARITH},
    {PEEP_MOV, Any, Settle1, PEEP_EMPTY},
    {PEEP_MOV_ARITH, Mov, Hold, PEEP_MOV_ARITH_MOV},
    {PEEP_MOV_ARITH, Any, Settle2, PEEP_EMPTY},
    {PEEP_MOV_ARITH_MOV, Any, LoadStoreRule, PEEP_EMPTY},
    {PEEP_MOV_MOV, Any, MovPairRule, PEEP_EMPTY},
};
// clang-format on

// The table above looked up once for every state and class, so that a step is one load.
struct Move {
  Step step = WriteIncoming;
  State next = PEEP_EMPTY;
};
constexpr int kStates = PEEP_MOV_MOV + 1;
constexpr auto kMoves = [] {
  std::array<std::array<Move, kClasses>, kStates> moves{};
  for (int state = 0; state < kStates; ++state)
    for (int c = 0; c < kClasses; ++c)
      for (const Transition& row : kTransitions)
        if (row.state == state && (row.incoming == Any || row.incoming == static_cast<Class>(c))) {
          moves[state][c] = {row.step, row.next};
          break;
        }
  return moves;
}();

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

constexpr Field kMovText("mov"), kIncText("inc"), kDecText("dec"), kAddText("add"), kSubText("sub");

// Room for the longest line, with the slack that the copies of whole fields write past its end.
constexpr std::size_t kLineRoom = 8 + 4 * (Field::kMax + 1);
static_assert(kLineRoom <= Sink::kRoom);

// Writes a field at p, with bytes past its text, and returns the end of the text.
char* copy(char* p, const Field& f) {
  std::memcpy(p, f.data(), 16);
  if (f.size() > 16) std::memcpy(p + 16, f.data() + 16, Field::kMax - 16);
  return p + f.size();
}

// The line of an instruction: the indentation, the opcode and the operands up to the first
// absent one. The first two operands are copied even when absent; only those written move the
// end, which spares a branch on each.
inline char* formatLine(char* p, bool indent, const Field& opcode, const Field& op1,
                        const Field& op2, const Field& op3) {
  std::memcpy(p, "        ", 8);
  p += indent ? 6 : 0;
  p = copy(p, opcode);
  const std::size_t has1 = !op1.empty(), has2 = has1 & !op2.empty();
  *p = ' ';
  p += has1;
  copy(p, op1);
  p += op1.size();
  *p = ',';
  p += has2;
  copy(p, op2);
  p += has2 ? op2.size() : 0;
  if (has2 && !op3.empty()) [[unlikely]] {  // only imul has three
    *p++ = ',';
    p = copy(p, op3);
  }
  *p++ = '\n';
  return p;
}

}  // namespace

PeepWindow::PeepWindow(Sink& out) : out_(out) {
  for (int i = 0; i < 5; ++i) slots_[i] = &store_[i];
  in_ = &store_[5];
}

void Field::tooLong() {
  throw Fatal{1, Fatal::Stream::Err, "i16c: internal error: instruction text too long\n"};
}

void PeepWindow::reset() {
  top_ = 0;
  slots_[0]->state = PEEP_EMPTY;
  state_ = PEEP_EMPTY;
}

inline void PeepWindow::writeSlot(const Slot& s) {
  note(s.tag);
  char* q = out_.room(kLineRoom);
  char* e = formatLine(q, s.indent, s.field[0], s.field[1], s.field[2], s.field[3]);
  out_.advance(static_cast<std::size_t>(e - q));
}

// A line the window makes itself: always indented, the first operand always written.
void PeepWindow::writeLine(std::uint32_t tag, const Field& opcode, const Field& a, const Field& b) {
  note(tag);
  char* q = out_.room(kLineRoom);
  std::memcpy(q, "        ", 8);
  char* e = copy(q + 6, opcode);
  *e++ = ' ';
  e = copy(e, a);
  if (!b.empty()) {
    *e++ = ',';
    e = copy(e, b);
  }
  *e++ = '\n';
  out_.advance(static_cast<std::size_t>(e - q));
}

void PeepWindow::flush() {
  for (int i = 1; i <= top_; ++i) writeSlot(*slots_[i]);
  pop(top_);
}

template <PeepWindow::OpClass cls>
void PeepWindow::put(bool indent, const Field& opcode, const Field& op1, const Field& op2,
                     const Field& op3) {
  Move move = kMoves[state_][static_cast<int>(cls)];
  if (move.step != Hold && move.step != WriteIncoming) {
    lowerFor(static_cast<int>(cls));
    move = kMoves[state_][static_cast<int>(cls)];
  }
  if (move.step == Hold) {
    Slot& s = *in_;
    s.state = move.next;
    s.indent = indent;
    s.add = cls == AddSub && opcode.data()[0] == 'a';  // "add..." rather than "sub..."
    s.tag = tag_;
    // Mostly one or two operands: an absent one is only its size.
    s.field[0] = opcode;
    s.field[1] = op1;
    if (op2.empty())
      s.field[2].resize(0);
    else
      s.field[2] = op2;
    if (op3.empty())
      s.field[3].resize(0);
    else
      s.field[3] = op3;
    ++top_;
    std::swap(slots_[top_], in_);
    state_ = move.next;
  } else {
    note(tag_);
    char* q = out_.room(kLineRoom);
    out_.advance(static_cast<std::size_t>(formatLine(q, indent, opcode, op1, op2, op3) - q));
  }
}

// Lowers the window until the next instruction of the class is one that it takes.
void PeepWindow::lowerFor(int cls) {
  for (;;) {
    const Move move = kMoves[state_][cls];
    if (move.step == Hold || move.step == WriteIncoming) return;
    lower(move.step);
  }
}

// The steps that do not consume the incoming instruction: they write or rewrite what is
// pending and leave the window lower.
void PeepWindow::lower(int step) {
  switch (step) {
    case Settle1:
      writeSlot(*slots_[top_]);
      pop(1);
      break;
    case Settle2:
      writeSlot(*slots_[top_ - 1]);
      writeSlot(*slots_[top_]);
      pop(2);
      break;
    case PushPopRule: {
      const Field& x = slots_[top_ - 1]->field[1];
      const Field& y = slots_[top_]->field[1];
      if (!(x == y)) writeLine(slots_[top_]->tag, kMovText, y, x);
      pop(2);
      break;
    }
    case MovPairRule: {
      const Slot& a = *slots_[top_ - 1];
      const Slot& b = *slots_[top_];
      if (a.field[1] == b.field[2] && a.field[2] == b.field[1]) {
        writeSlot(a);
        pop(2);
      } else if (a.field[1] == b.field[1]) {
        writeSlot(b);
        pop(2);
      } else {
        // The second mov moves down as a lone pending mov.
        writeSlot(a);
        std::swap(slots_[top_ - 1], slots_[top_]);
        slots_[top_ - 1]->state = PEEP_MOV;
        pop(1);
      }
      break;
    }
    case LoadStoreRule: {
      const Slot& load = *slots_[top_ - 2];
      const Slot& op = *slots_[top_ - 1];
      const Slot& store = *slots_[top_];
      const Field& k = op.field[2];
      // Rewriting into one instruction on memory is valid only when K is not memory too,
      // and only when the add or sub works on the register just loaded.
      if (load.field[1] == store.field[2] && load.field[2] == store.field[1] &&
          op.field[1] == load.field[1] && (isRegister(k.view()) || isDecimal(k.view()))) {
        if (k.view() == "1") {
          writeLine(store.tag, op.add ? kIncText : kDecText, store.field[1]);
        } else {
          writeLine(store.tag, op.add ? kAddText : kSubText, store.field[1], k);
        }
        pop(3);
      } else {
        // The store moves down as a lone pending mov.
        writeSlot(load);
        writeSlot(op);
        std::swap(slots_[top_ - 2], slots_[top_]);
        slots_[top_ - 2]->state = PEEP_MOV;
        pop(2);
      }
      break;
    }
  }
}

template void PeepWindow::put<Push>(bool, const Field&, const Field&, const Field&, const Field&);
template void PeepWindow::put<Pop>(bool, const Field&, const Field&, const Field&, const Field&);
template void PeepWindow::put<Mov>(bool, const Field&, const Field&, const Field&, const Field&);
template void PeepWindow::put<AddSub>(bool, const Field&, const Field&, const Field&, const Field&);
template void PeepWindow::put<Other>(bool, const Field&, const Field&, const Field&, const Field&);

}  // namespace i16c
