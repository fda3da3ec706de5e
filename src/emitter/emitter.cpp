#include "emitter/emitter.h"

#include <array>
#include <cstring>
#include <utility>

namespace i16c {

namespace {

using namespace peep;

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

static_assert(PeepWindow::kLineRoom <= Sink::kRoom / 8);

}  // namespace

PeepWindow::PeepWindow(Sink& out) : out_(out) {}

void PeepWindow::unreserved() {
  throw Fatal{1, Fatal::Stream::Err, "i16c: internal error: more instructions than reserved\n"};
}

void PeepWindow::appendTag(std::uint32_t tag) {
  lines_->push_back(tag);
}

void PeepWindow::moveDown(Slot& to, const Slot& from) {
  to.state = from.state;
  to.add = from.add;
  to.size = from.size;
  to.tag = from.tag;
  for (int i = 0; i < 2; ++i) to.field[i] = from.field[i].movedTo(to.room[i]);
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
  pend_ = 0;
  slots_[0].state = PEEP_EMPTY;
  state_ = PEEP_EMPTY;
}

void PeepWindow::dispatch(bool indent, const Text& opcode, const Text& op1, const Text& op2,
                          const Text& op3, OpClass cls) {
  switch (cls) {
    case Push: return put<Push, false, true>(indent, opcode, op1, op2, op3);
    case Pop: return put<Pop, false, true>(indent, opcode, op1, op2, op3);
    case Mov: return put<Mov, false, true>(indent, opcode, op1, op2, op3);
    case AddSub: return put<AddSub, false, true>(indent, opcode, op1, op2, op3);
    case Other: return put<Other, false, true>(indent, opcode, op1, op2, op3);
  }
}

// The sink has drained, or been written while nothing was pending: the pending lines move to
// where its next byte now goes.
void PeepWindow::relocate(char* to) {
  if (pend_) std::memmove(to, start_, pend_);
  start_ = to;
}

// A line the window makes itself: always indented, the first operand always written.
// Nothing is pending then: it goes where the pending lines began, whose room is kept for it.
void PeepWindow::writeLine(std::uint32_t tag, const Text& opcode, const Text& a, const Text& b) {
  note(tag);
  char* q = start_;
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
  start_ = e;
}

void PeepWindow::flush() {
  char* q = out_.room(pend_);
  if (q != start_) relocate(q);
  for (int i = 1; i <= top_; ++i) commit(slots_[i]);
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
  const char* text = start_;
  for (int i = 0; i < top_; ++i) {
    const Slot& s = slots_[i + 1];
    Pending::Line& l = p.line[i];
    std::memcpy(l.text, text, s.size);
    text += s.size;
    l.size = s.size;
    for (int k = 0; k < 2; ++k) l.field[k] = copyOf(s.field[k]);
    l.state = s.state;
    l.add = s.add;
  }
  return p;
}

bool PeepWindow::matches(const Pending& p) const {
  return snapshot() == p;
}

// Two movs pending, in the two lowest slots (kDepth).
void PeepWindow::movPair() {
  Slot& a = slots_[1];
  const Slot& b = slots_[2];
  if (a.field[0] == b.field[1] && a.field[1] == b.field[0]) {
    commit(a);
    pend_ = 0;
    emptied();
  } else if (a.field[0] == b.field[0]) {
    dropOldest(a);
    commit(b);
    emptied();
  } else {
    // The second mov moves down as a lone pending mov.
    commit(a);
    moveDown(a, b);
    a.state = PEEP_MOV;
    top_ = 1;
    state_ = PEEP_MOV;
  }
}

// The steps that do not consume the incoming instruction: they write or rewrite what is
// pending and leave the window lower. Each is met in one state, whose lines are all that is
// pending, the oldest in slot 1 (kDepth).
void PeepWindow::lower(int step) {
  switch (step) {
    case Settle1:
      commit(slots_[1]);
      emptied();
      break;
    case Settle2:
      commit(slots_[1]);
      commit(slots_[2]);
      emptied();
      break;
    case PushPopRule: {
      const Text& x = slots_[1].field[0];
      const Text& y = slots_[2].field[0];
      pend_ = 0;
      if (!(x == y)) writeLine(slots_[2].tag, kMovText, y, x);
      emptied();
      break;
    }
    case MovPairRule: movPair(); break;
    case LoadStoreRule: {
      Slot& load = slots_[1];
      const Slot& op = slots_[2];
      const Slot& store = slots_[3];
      const Text& k = op.field[1];
      // Rewriting into one instruction on memory is valid only when K is not memory too,
      // and only when the add or sub works on the register just loaded.
      if (load.field[0] == store.field[1] && load.field[1] == store.field[0] &&
          op.field[0] == load.field[0] && isRegisterOrDecimal(k)) {
        pend_ = 0;
        if (k == kOne) {
          writeLine(store.tag, op.add ? kIncText : kDecText, store.field[0]);
        } else {
          writeLine(store.tag, op.add ? kAddText : kSubText, store.field[0], k);
        }
        emptied();
      } else {
        // The store moves down as a lone pending mov.
        commit(load);
        commit(op);
        moveDown(load, store);
        load.state = PEEP_MOV;
        top_ = 1;
        state_ = PEEP_MOV;
      }
      break;
    }
  }
}

}  // namespace i16c
