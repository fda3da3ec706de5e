// Instruction lines and the peephole window they pass through on their way to kodikas.cod.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/sink.h"
#include "emitter/text.h"

namespace i16c {

// One field of an instruction, its opcode or an operand, kept in a fixed array with its size:
// it is copied and written in a move or two of whole words, never a byte at a time. The bytes
// past its size are of no meaning.
class alignas(16) Field {
 public:
  static constexpr std::size_t kMax = 40;

  constexpr Field() = default;
  constexpr Field(const Field&) = default;
  // Copies the text's first 16 bytes, and the rest only for a longer one.
  constexpr Field& operator=(const Field& f) {
    size_ = f.size_;
    if (std::is_constant_evaluated()) {
      for (std::size_t i = 0; i < kMax; ++i) text_[i] = f.text_[i];
    } else {
      std::memmove(text_, f.text_, 16);
      if (f.size_ > 16) std::memmove(text_ + 16, f.text_ + 16, kMax - 16);
    }
    return *this;
  }
  template <std::size_t N>
  consteval Field(const char (&s)[N]) : Field(std::string_view(s, N - 1)) {}
  // A longer text than kMax is no instruction the generator makes: it is refused, never
  // written past the field.
  constexpr explicit Field(std::string_view s) {
    if (s.size() > kMax) tooLong();
    if (std::is_constant_evaluated()) {
      for (char c : s) text_[size_++] = c;
    } else {
      if (!s.empty()) std::memcpy(text_, s.data(), s.size());
      size_ = static_cast<unsigned char>(s.size());
    }
  }

  constexpr std::string_view view() const { return {text_, size_}; }
  constexpr const char* data() const { return text_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  // Writing in place: at most kMax bytes into buffer(), then their count to resize().
  char* buffer() { return text_; }
  void resize(std::size_t n) { size_ = static_cast<unsigned char>(n); }

  friend bool operator==(const Field& a, const Field& b) {
    if (a.size_ != b.size_) return false;
    if constexpr (std::endian::native != std::endian::little) {
      return std::memcmp(a.text_, b.text_, a.size_) == 0;
    } else {
      // Word by word, the last word cut to the text.
      for (std::size_t i = 0; i < a.size_; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.text_ + i, 8);
        std::memcpy(&y, b.text_ + i, 8);
        std::uint64_t diff = x ^ y;
        if (a.size_ - i < 8) diff &= (std::uint64_t{1} << 8 * (a.size_ - i)) - 1;
        if (diff) return false;
      }
      return true;
    }
  }

 private:
  [[noreturn]] static void tooLong();
  unsigned char size_ = 0;
  char text_[kMax] = {};
};

inline constexpr Field kNoField("");

static_assert(Text::kMax == Field::kMax);
// A field as the window holds it: a long one refers to the field's own bytes.
inline Text textOf(const Field& f) {
  return Text::at(f.data(), f.size());
}

// Whether the window counts the instructions emitted into reserved room: where assertions are.
#ifdef NDEBUG
inline constexpr bool kCountReserved = false;
#else
inline constexpr bool kCountReserved = true;
#endif

// The start of a line whose opcode, and first operand where `first` is set, are fixed texts:
// the indentation, the opcode, the space after it and that operand, written in one store
// instead of one for each.
struct LineHead {
  char text[16] = {};
  unsigned char size = 0;  // past the opcode, or past the first operand where it is part of it
  bool first = false;
};
constexpr LineHead makeHead(std::string_view opcode, std::string_view first) {
  LineHead h;
  const std::size_t withFirst = 6 + opcode.size() + 1 + first.size();
  h.first = !first.empty() && withFirst <= sizeof h.text;
  const std::size_t n = h.first ? withFirst : 6 + opcode.size() + 1;
  if (n > sizeof h.text) throw "an opcode too long for a line's head";
  for (std::size_t i = 0; i < 6; ++i) h.text[i] = ' ';
  for (std::size_t i = 0; i < opcode.size(); ++i) h.text[6 + i] = opcode[i];
  h.text[6 + opcode.size()] = ' ';
  if (h.first)
    for (std::size_t i = 0; i < first.size(); ++i) h.text[7 + opcode.size() + i] = first[i];
  // The space is written either way; it counts only before a first operand.
  h.size = static_cast<unsigned char>(h.first ? n : n - 1);
  return h;
}

// The peephole window: up to three pending instructions, rewritten by a few rules before they
// are written.
class PeepWindow {
 public:
  // The window's states, by what is pending, oldest first.
  enum State : unsigned char {
    PEEP_EMPTY = 8,           // nothing
    PEEP_PUSH = 9,            // push
    PEEP_PUSH_POP = 10,       // push, pop
    PEEP_MOV = 11,            // mov
    PEEP_MOV_ARITH = 13,      // mov, add or sub
    PEEP_MOV_ARITH_MOV = 15,  // mov, add or sub, mov
    PEEP_MOV_MOV = 16,        // mov, mov
  };

  // What the window's transitions tell apart about an opcode: its first letters only.
  enum class OpClass : unsigned char { Push, Pop, Mov, AddSub, Other };
  static constexpr OpClass classOf(std::string_view opcode) {
    if (opcode.substr(0, 4) == "push") return OpClass::Push;
    const std::string_view three = opcode.substr(0, 3);
    if (three == "mov") return OpClass::Mov;
    if (three == "pop") return OpClass::Pop;
    if (three == "add" || three == "sub") return OpClass::AddSub;
    return OpClass::Other;
  }
  // An opcode whose class is found when the program is compiled: the generator's opcodes are
  // all fixed texts.
  struct Opcode {
    template <std::size_t N>
    consteval Opcode(const char (&s)[N]) : Opcode(std::string_view(s, N - 1)) {}
    constexpr explicit Opcode(std::string_view s)
        : text(s), cls(classOf(s)), held(s.size() <= Text::kInline) {
      if (held) field = Text::held(s);
    }
    constexpr std::string_view view() const { return text.view(); }
    // The opcode as the window holds it, referring to `text` where it is too long to hold.
    Text asText() const { return held ? field : textOf(text); }
    Field text;
    OpClass cls;
    bool held;
    Text field;
  };

  explicit PeepWindow(Sink& out);
  void reset();
  // One instruction; an empty operand is absent, and operands after an absent one are not
  // written. The line is indented when indentFlag is 'y', as the generator's always are; the
  // lines the rules make are indented whatever the flags of what they replace. The fields are
  // copied: they need not outlive the call.
  void emit(const Opcode& opcode, const Field& op1 = kNoField, const Field& op2 = kNoField,
            const Field& op3 = kNoField, char indentFlag = 'y') {
    dispatch(indentFlag == 'y', opcode.asText(), textOf(op1), textOf(op2), textOf(op3), opcode.cls);
  }
  // The same, indented, for an opcode of the class `cls`, and for texts that stay as they are
  // until the window is flushed: whatever they refer to is not copied.
  template <OpClass cls>
  [[gnu::always_inline]] void emitTexts(const Text& opcode, const Text& op1, const Text& op2,
                                        const Text& op3) {
    put<cls, true, true>(true, opcode, op1, op2, op3);
  }
  // Room in the sink for the next `count` instructions, found once for all of them: no step
  // makes what is written and pending together grow by more than the incoming line, so the
  // room one instruction needs, widened by a line for each further one, covers them all.
  // Until they are emitted, with emitReserved, nothing else may write to the sink.
  template <int count>
  [[gnu::always_inline]] void reserve() {
    static_assert(count >= 1 && (count + 1) * kLineRoom + kPendMax <= Sink::kRoom);
    char* q = out_.room(pend_ + (count + 1) * kLineRoom);
    if (q != start_) [[unlikely]]
      relocate(q);
    if constexpr (kCountReserved) reserved_ = count;
  }
  // emitTexts for one of the instructions reserved above. With `next`, the class of the
  // instruction emitted right after it, as a number (kAnyNext where not known).
  static constexpr int kAnyNext = 5;
  template <OpClass cls, int next = kAnyNext>
  [[gnu::always_inline]] void emitReserved(const Text& opcode, const Text& op1, const Text& op2,
                                           const Text& op3) {
    if constexpr (kCountReserved)
      if (reserved_-- <= 0) unreserved();
    put<cls, true, false, next>(true, opcode, op1, op2, op3);
  }
  // The same for a fixed opcode, and a fixed first operand where the head has it: op1 is then
  // that operand's text.
  template <OpClass cls, int next, const LineHead& head>
  [[gnu::always_inline]] void emitReserved(const Text& opcode, const Text& op1, const Text& op2,
                                           const Text& op3) {
    emitReservedAs<cls, next, head>(head.text, opcode, op1, op2, op3);
  }
  // The same for an opcode known only when it is emitted whose head, `text`, has the shape of
  // `head`: its size and whether it has the first operand.
  template <OpClass cls, int next, const LineHead& head>
  [[gnu::always_inline]] void emitReservedAs(const char (&text)[sizeof LineHead::text],
                                             const Text& opcode, const Text& op1, const Text& op2,
                                             const Text& op3) {
    if constexpr (kCountReserved)
      if (reserved_-- <= 0) unreserved();
    put<cls, true, false, next, &head>(true, opcode, op1, op2, op3, text);
  }
  // Writes what is still pending, unchanged.
  void flush();

  // Each instruction carries the tag current when it is emitted. With `lines` set, each line
  // written appends the tag of the instruction it comes from; a line that a rule makes out of
  // several takes the tag of the last of them, whose work it completes.
  void tagLines(std::vector<std::uint32_t>* lines) { lines_ = lines; }
  void tag(std::uint32_t t) { tag_ = t; }

  State state() const { return state_; }

  // Room for the longest line, with the slack that writing whole words leaves past its end.
  static constexpr std::size_t kLineMax = 8 + 4 * (Field::kMax + 1);
  static constexpr std::size_t kLineRoom = kLineMax + Text::kSlack;
  // The most that is ever pending: a line in each slot.
  static constexpr std::size_t kPendMax = 4 * kLineMax;

  // A copy of what is pending, to tell later whether another window holds the same: two
  // windows that do go on to write the same lines from the same instructions. A pending line
  // is its text as it will be written, and the two operands that the rules look at. The tags
  // are not part of it.
  struct Pending {
    struct Line {
      char text[kLineMax] = {};
      std::size_t size = 0;
      Field field[2];
      State state = PEEP_EMPTY;
      bool add = false;
      friend bool operator==(const Line&, const Line&) = default;
    };
    static constexpr int kLines = 4;
    Line line[kLines];  // past `top`, as made
    int top = 0;
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  Pending snapshot() const;
  bool matches(const Pending& p) const;

  static constexpr std::size_t kText = Field::kMax;

 private:
  // One pending instruction. Its line is formatted when it arrives, into the sink's buffer
  // just past what is written (see start_); the slot keeps what the rules look at.
  struct Slot {
    Text field[2];  // the first two operands
    State state = PEEP_EMPTY;
    bool add = false;        // the opcode begins with "add"
    std::uint16_t size = 0;  // of its line
    std::uint32_t tag = 0;
    // Where an operand that would not outlive its instruction's call is copied.
    char room[2][Field::kMax] = {};
  };
  // Each class has its own walk through the transitions.
  void dispatch(bool indent, const Text& opcode, const Text& op1, const Text& op2, const Text& op3,
                OpClass cls);
  // `room`: find the sink's room first, unless it was reserved. `next`: the class of the
  // instruction that is emitted right after this one, where known. With `head`, the line starts
  // with `headText`, of head's shape.
  template <OpClass cls, bool stable, bool room, int next = kAnyNext,
            const LineHead* head = nullptr>
  void put(bool indent, const Text& opcode, const Text& op1, const Text& op2, const Text& op3,
           const char* headText = nullptr);
  [[noreturn]] static void unreserved();
  int reserved_ = 0;  // of the instructions reserved, those still to come, where counted
  void lower(int step);
  void movPair();
  // What was pending is all written or rewritten.
  void emptied() {
    top_ = 0;
    state_ = PEEP_EMPTY;
  }
  void pop(int count) {
    top_ -= count;
    state_ = slots_[top_].state;
  }
  void relocate(char* to);
  // The oldest pending line goes out as it is.
  void commit(const Slot& s) {
    note(s.tag);
    out_.advance(s.size);
    start_ += s.size;
    pend_ -= s.size;
  }
  // The oldest pending line is dropped; the later ones move down in its place.
  void dropOldest(const Slot& s) {
    pend_ -= s.size;
    std::memmove(start_, start_ + s.size, pend_);
  }
  void writeLine(std::uint32_t tag, const Text& opcode, const Text& a, const Text& b = {});
  void note(std::uint32_t tag) {
    if (lines_) [[unlikely]]
      appendTag(tag);
  }
  void appendTag(std::uint32_t tag);  // out of line: the window's walk is inlined everywhere
  // A slot moves down to a lower one, what it refers to in its own room copied along.
  static void moveDown(Slot& to, const Slot& from);
  Sink& out_;
  Slot slots_[5];  // slots_[0] is the sentinel
  int top_ = 0;
  State state_ = PEEP_EMPTY;  // the top slot's
  // The pending lines, oldest first, lie in the sink's buffer from start_ on, pend_ bytes in
  // all, written there but not yet handed to the sink: settling one is advancing past it. The
  // sink is the window's alone while any are pending, but for being flushed. start_ is where
  // the sink's next byte goes, as last seen; a sink that has drained since is seen by its room
  // moving.
  char* start_ = nullptr;
  std::size_t pend_ = 0;
  std::uint32_t tag_ = 0;
  std::vector<std::uint32_t>* lines_ = nullptr;
};

// What the window does, as a table of transitions; the window's code below only carries out its
// steps.
namespace peep {

using Class = PeepWindow::OpClass;
using enum PeepWindow::OpClass;
inline constexpr int kClasses = 5;
// In a transition: an instruction of any class.
inline constexpr Class Any = static_cast<Class>(kClasses);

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
inline constexpr Transition kTransitions[] = {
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
inline constexpr int kStates = PEEP_MOV_MOV + 1;
inline constexpr auto kMoves = [] {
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

// The table above for an instruction known to be followed at once by one of the class given,
// the last index standing for one not known: a hold that the next instruction would only settle,
// the line written as it is, writes it at once instead, and the next one finds the window
// empty just the same.
inline constexpr auto kMovesBefore = [] {
  std::array<std::remove_const_t<decltype(kMoves)>, kClasses + 1> before{};
  for (int next = 0; next <= kClasses; ++next) {
    before[next] = kMoves;
    if (next == kClasses) continue;
    for (auto& row : before[next])
      for (Move& move : row)
        if (move.step == Hold && kMoves[move.next][next].step == Settle1)
          move = {WriteIncoming, PEEP_EMPTY};
  }
  return before;
}();
// Only a hold from an empty window becomes a write: nothing is pending then.
static_assert([] {
  for (int next = 0; next < kClasses; ++next)
    for (int state = 0; state < kStates; ++state)
      for (int c = 0; c < kClasses; ++c)
        if (kMovesBefore[next][state][c].step != kMoves[state][c].step && state != PEEP_EMPTY)
          return false;
  return true;
}());

// The pending lines lie in order in the sink's buffer, so the steps write only the oldest
// ones: an instruction is written at once only when nothing is pending, and the states that
// one pending line settles are held from an empty window only.
static_assert([] {
  for (const Transition& row : kTransitions) {
    if (row.step == WriteIncoming && row.state != PEEP_EMPTY) return false;
    if (row.step == Hold && (row.next == PEEP_PUSH || row.next == PEEP_MOV) &&
        row.state != PEEP_EMPTY)
      return false;
    if (row.step == Settle1 && row.state != PEEP_PUSH && row.state != PEEP_MOV) return false;
    // Each rule is met in one state only.
    if (row.step == PushPopRule && row.state != PEEP_PUSH_POP) return false;
    if (row.step == LoadStoreRule && row.state != PEEP_MOV_ARITH_MOV) return false;
    if (row.step == MovPairRule && row.state != PEEP_MOV_MOV) return false;
    if (row.step == Settle2 && row.state != PEEP_MOV_ARITH) return false;
  }
  return true;
}());

// How many lines each state has pending, from the transitions that hold an instruction: every
// state is reached from an empty window by one path of holds, so the steps find the pending
// lines in fixed slots.
inline constexpr auto kDepth = [] {
  std::array<int, kStates> depth{};
  depth.fill(-1);
  depth[PEEP_EMPTY] = 0;
  for (int pass = 0; pass < kStates; ++pass)
    for (const Transition& row : kTransitions)
      if (row.step == Hold && depth[row.state] >= 0) {
        if (depth[row.next] >= 0 && depth[row.next] != depth[row.state] + 1)
          throw "a state reached with different numbers of lines pending";
        depth[row.next] = depth[row.state] + 1;
      }
  return depth;
}();
static_assert(kDepth[PEEP_PUSH] == 1 && kDepth[PEEP_PUSH_POP] == 2 && kDepth[PEEP_MOV] == 1 &&
              kDepth[PEEP_MOV_ARITH] == 2 && kDepth[PEEP_MOV_ARITH_MOV] == 3 &&
              kDepth[PEEP_MOV_MOV] == 2);

// The end of a line after its first operand: the second and third, where there is a second.
[[gnu::always_inline]] inline char* lineEnd(char* p, bool has2, const Text& op2, const Text& op3) {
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

// The line of an instruction: the indentation, the opcode and the operands up to the first
// absent one. The first operand is written even when absent, and the second after a first;
// only those present move the end, which spares a branch on each.
[[gnu::always_inline]] inline char* formatLine(char* p, bool indent, const Text& opcode,
                                               const Text& op1, const Text& op2, const Text& op3) {
  std::memcpy(p, "        ", 8);
  p += indent ? 6 : 0;
  p = opcode.write(p);
  const bool has1 = !op1.empty(), has2 = has1 & !op2.empty();
  *p = ' ';
  p += has1;
  p = op1.write(p);
  return lineEnd(p, has2, op2, op3);
}

// formatLine, indented, from a head of the shape of `head` whose bytes are `text`: what follows
// it is written as formatLine writes it.
template <const LineHead& head>
[[gnu::always_inline]] inline char* formatHeaded(char* p, const Text& op1, const Text& op2,
                                                 const Text& op3, const char* text) {
  std::memcpy(p, text, sizeof head.text);
  p += head.size;
  bool has2;
  if constexpr (head.first) {
    has2 = !op2.empty();
  } else {
    const bool has1 = !op1.empty();
    has2 = has1 & !op2.empty();
    p += has1;
    p = op1.write(p);
  }
  return lineEnd(p, has2, op2, op3);
}

// Whether a line has a head, told by the argument itself: comparing a head's address with null
// is no constant expression in sanitized builds.
template <const LineHead* head>
inline constexpr bool kHeaded = true;
template <>
inline constexpr bool kHeaded<nullptr> = false;

}  // namespace peep

// Inline, so that the generator's fixed opcodes and operands are written as constants and the
// commonest transitions cost no call.
template <PeepWindow::OpClass cls, bool stable, bool room, int next, const LineHead* head>
[[gnu::always_inline]] inline void PeepWindow::put(bool indent, const Text& opcode, const Text& op1,
                                                   const Text& op2, const Text& op3,
                                                   const char* headText) {
  if constexpr (room) {
    // Room for the pending lines, a line a rule makes in their place and the incoming one.
    char* q = out_.room(pend_ + 2 * kLineRoom);
    if (q != start_) [[unlikely]]
      relocate(q);
  }
  // Lowers the window until it takes an instruction of the class.
  static_assert(next >= 0 && next <= peep::kClasses && kAnyNext == peep::kClasses);
  constexpr const auto& moves = peep::kMovesBefore[next];
  peep::Move move = moves[state_][static_cast<int>(cls)];
  while (move.step > peep::WriteIncoming) {
    if (move.step == peep::Settle1) {
      // The most common: a lone mov or push written as it is, the only line pending.
      commit(slots_[1]);
      emptied();
    } else if (move.step == peep::MovPairRule) {
      // The next most common, on its own: it needs few registers.
      movPair();
    } else {
      lower(move.step);
    }
    move = moves[state_][static_cast<int>(cls)];
  }
  char* at = start_ + pend_;
  char* end;
  if constexpr (peep::kHeaded<head>)
    end = peep::formatHeaded<*head>(at, op1, op2, op3, headText);
  else
    end = peep::formatLine(at, indent, opcode, op1, op2, op3);
  const auto size = static_cast<std::size_t>(end - at);
  if (move.step == peep::Hold) {
    Slot& s = slots_[top_ + 1];
    s.state = move.next;
    s.add = cls == OpClass::AddSub && opcode.front() == 'a';  // "add..." rather than "sub..."
    s.size = static_cast<std::uint16_t>(size);
    s.tag = tag_;
    s.field[0] = op1;
    s.field[1] = op2;
    if constexpr (!stable) {
      for (int i = 0; i < 2; ++i) s.field[i] = s.field[i].movedTo(s.room[i]);
    }
    pend_ += size;
    ++top_;
    state_ = move.next;
  } else {  // nothing is pending
    note(tag_);
    out_.advance(size);
    start_ = end;
  }
}

}  // namespace i16c
