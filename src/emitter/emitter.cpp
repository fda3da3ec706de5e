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

// Whether K may go into an add or sub on memory: a register or a number.
bool isRegisterOrDecimal(const Text& k) {
  const std::string_view s = k.plain();
  return isRegister(s) || isDecimal(s);
}

constexpr Text kMovText("mov"), kIncText("inc"), kDecText("dec"), kAddText("add"), kSubText("sub"),
    kOne("1");

// Room for the longest line, with the slack that writing whole words leaves past its end.
constexpr std::size_t kLineRoom = 8 + 4 * (Field::kMax + 1) + Text::kSlack;
static_assert(kLineRoom <= Sink::kRoom);

// The line of an instruction: the indentation, the opcode and the operands up to the first
// absent one. The first operand is written even when absent, and the second after a first;
// only those present move the end, which spares a branch on each.
inline char* formatLine(char* p, bool indent, const Text& opcode, const Text& op1, const Text& op2,
                        const Text& op3) {
  std::memcpy(p, "        ", 8);
  p += indent ? 6 : 0;
  p = opcode.write(p);
  const bool has1 = !op1.empty(), has2 = has1 & !op2.empty();
  *p = ' ';
  p += has1;
  p = op1.write(p);
  *p = ',';
  p += has2;
  if (has2) {
    p = op2.write(p);
    if (!op3.empty()) [[unlikely]] {  // only imul has three
      *p++ = ',';
      p = op3.write(p);
    }
  }
  *p++ = '\n';
  return p;
}

}  // namespace

PeepWindow::PeepWindow(Sink& out) : out_(out) {
  for (int i = 0; i < 5; ++i) slots_[i] = &store_[i];
  in_ = &store_[5];
}

namespace {
[[noreturn]] void textTooLong() {
  throw Fatal{1, Fatal::Stream::Err, "i16c: internal error: instruction text too long\n"};
}
}  // namespace

void Field::tooLong() {
  textTooLong();
}
void Text::tooLong() {
  textTooLong();
}

char* Text::writeReferred(char* p) const {
  const bool underscore = info() & kUnderscore;
  *p = '_';
  p += underscore;
  const std::size_t n = size() - underscore;
  const char* from = address();
  std::memcpy(p, from, kReadable);
  if (n > kReadable) std::memcpy(p + kReadable, from + kReadable, n - kReadable);
  return p + n;
}

bool Text::sameReferred(const Text& a, const Text& b) {
  // Byte i of the text, the "_" in front counted.
  const auto at = [](const Text& t, std::size_t i) {
    const bool underscore = t.info() & kUnderscore;
    return underscore ? (i == 0 ? '_' : t.address()[i - 1]) : t.address()[i];
  };
  if ((a.info() & kUnderscore) == (b.info() & kUnderscore))
    return std::memcmp(a.address(), b.address(), a.size() - ((a.info() & kUnderscore) ? 1 : 0)) ==
           0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (at(a, i) != at(b, i)) return false;
  return true;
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
void PeepWindow::writeLine(std::uint32_t tag, const Text& opcode, const Text& a, const Text& b) {
  note(tag);
  char* q = out_.room(kLineRoom);
  std::memcpy(q, "        ", 8);
  char* e = opcode.write(q + 6);
  *e++ = ' ';
  e = a.write(e);
  if (!b.empty()) {
    *e++ = ',';
    e = b.write(e);
  }
  *e++ = '\n';
  out_.advance(static_cast<std::size_t>(e - q));
}

void PeepWindow::flush() {
  for (int i = 1; i <= top_; ++i) writeSlot(*slots_[i]);
  pop(top_);
}

namespace {
// A text's bytes as a field of its own; writing it may run past its end by the slack.
Field copyOf(const Text& t) {
  char room[Text::kMax + Text::kSlack + 16];
  const char* end = t.write(room);
  return Field(std::string_view(room, static_cast<std::size_t>(end - room)));
}
}  // namespace

PeepWindow::Pending PeepWindow::snapshot() const {
  static_assert(sizeof slots_ / sizeof slots_[0] - 1 == Pending::kLines);
  Pending p;
  p.top = top_;
  for (int i = 0; i < top_; ++i) {
    const Slot& s = *slots_[i + 1];
    Pending::Line& l = p.line[i];
    for (int k = 0; k < 4; ++k) l.field[k] = copyOf(s.field[k]);
    l.state = s.state;
    l.indent = s.indent;
    l.add = s.add;
  }
  return p;
}

bool PeepWindow::matches(const Pending& p) const {
  return snapshot() == p;
}

template <PeepWindow::OpClass cls, bool stable>
void PeepWindow::put(bool indent, const Text& opcode, const Text& op1, const Text& op2,
                     const Text& op3) {
  // Lowers the window until it takes an instruction of the class.
  Move move = kMoves[state_][static_cast<int>(cls)];
  while (move.step != Hold && move.step != WriteIncoming) {
    if (move.step == Settle1) {  // the most common: a lone mov or push written as it is
      writeSlot(*slots_[top_]);
      pop(1);
    } else {
      lower(move.step);
    }
    move = kMoves[state_][static_cast<int>(cls)];
  }
  if (move.step == Hold) {
    Slot& s = *in_;
    s.state = move.next;
    s.indent = indent;
    s.add = cls == AddSub && opcode.front() == 'a';  // "add..." rather than "sub..."
    s.tag = tag_;
    s.field[0] = opcode;
    s.field[1] = op1;
    s.field[2] = op2;
    s.field[3] = op3;
    if constexpr (!stable) {
      for (int i = 0; i < 4; ++i) s.field[i] = s.field[i].movedTo(s.room[i]);
    }
    ++top_;
    std::swap(slots_[top_], in_);
    state_ = move.next;
  } else {
    note(tag_);
    char* q = out_.room(kLineRoom);
    out_.advance(static_cast<std::size_t>(formatLine(q, indent, opcode, op1, op2, op3) - q));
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
      const Text& x = slots_[top_ - 1]->field[1];
      const Text& y = slots_[top_]->field[1];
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
      const Text& k = op.field[2];
      // Rewriting into one instruction on memory is valid only when K is not memory too,
      // and only when the add or sub works on the register just loaded.
      if (load.field[1] == store.field[2] && load.field[2] == store.field[1] &&
          op.field[1] == load.field[1] && isRegisterOrDecimal(k)) {
        if (k == kOne) {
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

#define I16C_PUT(cls)                                                                    \
  template void PeepWindow::put<cls, false>(bool, const Text&, const Text&, const Text&, \
                                            const Text&);                                \
  template void PeepWindow::put<cls, true>(bool, const Text&, const Text&, const Text&,  \
                                           const Text&);
I16C_PUT(Push)
I16C_PUT(Pop)
I16C_PUT(Mov)
I16C_PUT(AddSub)
I16C_PUT(Other)
#undef I16C_PUT

}  // namespace i16c
