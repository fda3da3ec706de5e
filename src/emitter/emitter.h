// Instruction lines and the peephole window they pass through on their way to kodikas.cod.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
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
  void emitTexts(const Text& opcode, const Text& op1, const Text& op2, const Text& op3) {
    put<cls, true>(true, opcode, op1, op2, op3);
  }
  // Writes what is still pending, unchanged.
  void flush();

  // Each instruction carries the tag current when it is emitted. With `lines` set, each line
  // written appends the tag of the instruction it comes from; a line that a rule makes out of
  // several takes the tag of the last of them, whose work it completes.
  void tagLines(std::vector<std::uint32_t>* lines) { lines_ = lines; }
  void tag(std::uint32_t t) { tag_ = t; }

  State state() const { return state_; }

  // A copy of what is pending, its texts' bytes included, to tell later whether another
  // window holds the same: two windows that do go on to write the same lines from the same
  // instructions. The tags are not part of it.
  struct Pending {
    struct Line {
      Field field[4];
      State state = PEEP_EMPTY;
      bool indent = false;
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
  // One pending instruction, its fields as given, formatted only when written; holding and
  // lowering an instruction never allocates.
  struct Slot {
    Text field[4];
    State state = PEEP_EMPTY;
    bool indent = false;
    bool add = false;  // the opcode begins with "add"
    std::uint32_t tag = 0;
    // Where a field that would not outlive its instruction's call is copied.
    char room[4][Field::kMax] = {};
  };
  // Each class has its own walk through the transitions.
  void dispatch(bool indent, const Text& opcode, const Text& op1, const Text& op2, const Text& op3,
                OpClass cls) {
    switch (cls) {
      case OpClass::Push: return put<OpClass::Push, false>(indent, opcode, op1, op2, op3);
      case OpClass::Pop: return put<OpClass::Pop, false>(indent, opcode, op1, op2, op3);
      case OpClass::Mov: return put<OpClass::Mov, false>(indent, opcode, op1, op2, op3);
      case OpClass::AddSub: return put<OpClass::AddSub, false>(indent, opcode, op1, op2, op3);
      case OpClass::Other: return put<OpClass::Other, false>(indent, opcode, op1, op2, op3);
    }
  }
  template <OpClass cls, bool stable>
  void put(bool indent, const Text& opcode, const Text& op1, const Text& op2, const Text& op3);
  void lower(int step);
  void pop(int count) {
    top_ -= count;
    state_ = slots_[top_]->state;
  }
  void writeSlot(const Slot& s);
  void writeLine(std::uint32_t tag, const Text& opcode, const Text& a, const Text& b = {});
  void note(std::uint32_t tag) {
    if (lines_) [[unlikely]]
      lines_->push_back(tag);
  }
  Sink& out_;
  Slot store_[6];
  Slot* slots_[5];  // slots_[0] is the sentinel
  Slot* in_;        // where the incoming instruction is held
  int top_ = 0;
  State state_ = PEEP_EMPTY;  // the top slot's
  std::uint32_t tag_ = 0;
  std::vector<std::uint32_t>* lines_ = nullptr;
};

}  // namespace i16c
