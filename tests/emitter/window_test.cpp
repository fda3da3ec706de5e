// The peephole window driven with instruction text: each row is what the generator would emit and
// what must reach kodikas.cod. The texts go in through the generator's own entry, as an opcode
// and fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/sink.h"
#include "emitter/emitter.h"

namespace {

// "imul ax,_x,5" -> opcode "imul", operands "ax", "_x", "5". A leading '!' emits the instruction
// with an indent flag other than 'y'.
struct Instr {
  char flag = 'y';
  std::string opcode;
  std::string ops[3];
};

Instr parse(std::string_view text) {
  Instr in;
  if (!text.empty() && text.front() == '!') {
    in.flag = 'n';
    text.remove_prefix(1);
  }
  const auto sp = text.find(' ');
  in.opcode = std::string(text.substr(0, sp));
  if (sp == std::string_view::npos) return in;
  std::string_view rest = text.substr(sp + 1);
  for (int i = 0; i < 3; ++i) {
    const auto comma = rest.find(',');
    in.ops[i] = std::string(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return in;
}

// One instruction with its indentation flag, the opcode and operands made into fields here.
void emit(i16c::PeepWindow& w, char flag, std::string_view opcode, std::string_view op1 = {},
          std::string_view op2 = {}, std::string_view op3 = {}) {
  w.emit(i16c::PeepWindow::Opcode(opcode), i16c::Field(op1), i16c::Field(op2), i16c::Field(op3),
         flag);
}

void emitText(i16c::PeepWindow& w, std::string_view text) {
  const Instr in = parse(text);
  emit(w, in.flag, in.opcode, in.ops[0], in.ops[1], in.ops[2]);
}

// Every line the window writes itself or passes on from a 'y' instruction carries six blanks.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string s;
  for (std::string_view t : texts) {
    s += "      ";
    s += t;
    s += '\n';
  }
  return s;
}

// What the window writes for the instructions, flushed at the end.
std::string run(const std::vector<std::string>& instrs) {
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    for (const auto& t : instrs) emitText(w, t);
    w.flush();
    sink.flush();
  }
  return s;
}

struct Row {
  const char* what;
  std::vector<std::string> emitted;
  std::string written;
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(run(r.emitted), r.written) << r.what;
  }
}

TEST(LineFormat, OperandsAfterAnAbsentOneAreDropped) {
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    emit(w, 'y', "imul", "ax", "_x", "5");
    emit(w, 'y', "cwd");
    emit(w, 'y', "foo", "", "bx", "cx");
    emit(w, 'y', "imul", "ax", "", "5");
    emit(w, 'y', "idiv", "di");
    emit(w, 'n', "nop");
    emit(w, 'x', "call", "_ReadInt");
    w.flush();
    sink.flush();
  }
  EXPECT_EQ(s,
            lines({"imul ax,_x,5", "cwd", "foo", "imul ax", "idiv di"}) + "nop\ncall _ReadInt\n");
}

TEST(LineFormat, LongOperandsAndLinesStayWhole) {
  const std::string name = "_" + std::string(32, 'v');  // a 32-character identifier's label
  const std::string other = "_" + std::string(32, 'w');
  checkRows({
      {"lone long mov", {"mov " + name + ",ax", "nop"}, lines({"mov " + name + ",ax", "nop"})},
      {"long load-operate-store",
       {"mov ax," + name, "add ax,1", "mov " + name + ",ax", "nop"},
       lines({"inc " + name, "nop"})},
      {"long mov pair with a reload",
       {"mov " + name + ",ax", "mov ax," + name, "push ax"},
       lines({"mov " + name + ",ax", "push ax"})},
      {"long memory to memory kept apart",
       {"mov ax," + name, "add ax," + other, "mov " + name + ",ax", "nop"},
       lines({"mov ax," + name, "add ax," + other, "mov " + name + ",ax", "nop"})},
      {"long push/pop", {"push " + name, "pop dx", "cwd"}, lines({"mov dx," + name, "cwd"})},
      {"line longer than 80 characters",
       {"imul " + name + "," + other + "," + std::string(40, '9')},
       lines({"imul " + name + "," + other + "," + std::string(40, '9')})},
  });
}

// One step: the instruction, the state afterwards and what that emit wrote.
struct Step {
  std::string instr;
  int state;
  std::string written;
};

void checkSteps(const char* what, const std::vector<Step>& steps, const std::string& atFlush) {
  std::string s;
  i16c::Sink sink(&s);
  i16c::PeepWindow w(sink);
  w.reset();
  EXPECT_EQ(w.state(), 8) << what;
  std::size_t seen = 0;
  for (const Step& st : steps) {
    emitText(w, st.instr);
    sink.flush();
    EXPECT_EQ(w.state(), st.state) << what << ": after " << st.instr;
    EXPECT_EQ(s.substr(seen), st.written) << what << ": after " << st.instr;
    seen = s.size();
  }
  w.flush();
  sink.flush();
  EXPECT_EQ(s.substr(seen), atFlush) << what << ": at the flush";
}

TEST(Transitions, EveryRowOfTheTable) {
  checkSteps("empty window",
             {{"cwd", 8, lines({"cwd"})},
              {"call _PrintInt", 8, lines({"call _PrintInt"})},
              {"pop ax", 8, lines({"pop ax"})},
              {"add sp,4", 8, lines({"add sp,4"})},
              {"push ax", 9, ""}},
             lines({"push ax"}));
  checkSteps("push then others",
             {{"push ax", 9, ""},
              {"push 10", 9, lines({"push ax"})},
              {"mov ax,_x", 11, lines({"push 10"})},
              {"push dx", 9, lines({"mov ax,_x"})},
              {"cwd", 8, lines({"push dx", "cwd"})}},
             "");
  checkSteps("push, pop, then each class",
             {{"push ax", 9, ""},
              {"pop dx", 10, ""},
              {"push dx", 9, lines({"mov dx,ax"})},
              {"pop dx", 10, ""},
              {"mov ax,_y", 11, ""},
              {"push 5", 9, lines({"mov ax,_y"})},
              {"pop di", 10, ""},
              {"nop", 8, lines({"mov di,5", "nop"})}},
             "");
  checkSteps("mov then each class",
             {{"mov ax,_a", 11, ""},
              {"cwd", 8, lines({"mov ax,_a", "cwd"})},
              {"mov ax,_a", 11, ""},
              {"push ax", 9, lines({"mov ax,_a"})},
              {"pop ax", 10, ""},
              {"mov _b,ax", 11, ""},
              {"sub ax,1", 13, ""},
              {"idiv di", 8, lines({"mov _b,ax", "sub ax,1", "idiv di"})},
              {"mov dx,_c", 11, ""},
              {"add dx,2", 13, ""},
              {"push dx", 9, lines({"mov dx,_c", "add dx,2"})}},
             lines({"push dx"}));
  checkSteps("mov, add, then another add is no sequence",
             {{"mov ax,_x", 11, ""},
              {"add ax,1", 13, ""},
              {"add ax,2", 8, lines({"mov ax,_x", "add ax,1", "add ax,2"})}},
             "");
  checkSteps("three pending, settled by the next instruction",
             {{"mov ax,_x", 11, ""},
              {"add ax,1", 13, ""},
              {"mov _x,ax", 15, ""},
              {"push ax", 9, lines({"inc _x"})},
              {"mov ax,_x", 11, lines({"push ax"})},
              {"sub ax,1", 13, ""},
              {"mov _y,ax", 15, ""},
              {"mov ax,_y", 16, lines({"mov ax,_x", "sub ax,1"})},
              {"nop", 8, lines({"mov _y,ax", "nop"})}},
             "");
  checkSteps("mov pair kept apart leaves the second pending",
             {{"mov ax,_a", 11, ""},
              {"mov dx,_b", 16, ""},
              {"add dx,1", 13, lines({"mov ax,_a"})},
              {"mov _b,dx", 15, ""},
              {"mov ax,_c", 11, lines({"inc _b"})},
              {"mov ax,_d", 16, ""},
              {"mov _e,ax", 11, lines({"mov ax,_d"})}},
             lines({"mov _e,ax"}));
}

TEST(Transitions, OpcodeClassesLookAtThePrefixOnly) {
  checkRows({
      {"pushd is a push", {"pushd 5", "pop ax", "nop"}, lines({"mov ax,5", "nop"})},
      {"popf is a pop", {"push ax", "popf dx", "nop"}, lines({"mov dx,ax", "nop"})},
      {"movzx is a mov", {"mov ax,_a", "movzx ax,bl", "nop"}, lines({"movzx ax,bl", "nop"})},
      {"addw and subb are add and sub",
       {"mov ax,_x", "addw ax,1", "mov _x,ax", "nop", "mov ax,_y", "subb ax,1", "mov _y,ax", "nop"},
       lines({"inc _x", "nop", "dec _y", "nop"})},
      {"upper case is no class",
       {"Push ax", "pop ax", "MOV ax,_a", "mov ax,_b", "PUSH dx", "pop dx"},
       lines({"Push ax", "pop ax", "MOV ax,_a", "mov ax,_b", "PUSH dx", "pop dx"})},
      {"short opcodes are no class",
       {"pus ax", "mo ax,_a", "ad ax,1"},
       lines({"pus ax", "mo ax,_a", "ad ax,1"})},
  });
}

TEST(PushPopRule, SameOperandVanishesOtherwiseOneMov) {
  checkRows({
      {"same register", {"push ax", "pop ax", "cwd"}, lines({"cwd"})},
      {"different registers", {"push ax", "pop dx", "cwd"}, lines({"mov dx,ax", "cwd"})},
      {"remainder into ax",
       {"push dx", "pop ax", "cwd", "idiv _b"},
       lines({"mov ax,dx", "cwd", "idiv _b"})},
      {"memory and constant sources",
       {"push _x", "pop dx", "push 10", "pop ax", "nop"},
       lines({"mov dx,_x", "mov ax,10", "nop"})},
      {"pending pair is flushed unchanged",
       {"mov ax,5", "push ax", "pop dx"},
       lines({"mov ax,5", "push ax", "pop dx"})},
      {"pushes only settle each other",
       {"push ax", "push 10", "call _PrintInt"},
       lines({"push ax", "push 10", "call _PrintInt"})},
      {"pair with the same operand at the end is still flushed",
       {"push ax", "pop ax"},
       lines({"push ax", "pop ax"})},
  });
}

TEST(MovPairRule, ThreeCases) {
  checkRows({
      {"1: reload dropped", {"mov _x,ax", "mov ax,_x", "push ax"}, lines({"mov _x,ax", "push ax"})},
      {"1: any operands", {"mov dx,_a", "mov _a,dx", "nop"}, lines({"mov dx,_a", "nop"})},
      {"2: same destination keeps the second",
       {"mov ax,_a", "mov ax,_b", "nop"},
       lines({"mov ax,_b", "nop"})},
      {"2: memory destination", {"mov _x,5", "mov _x,ax", "nop"}, lines({"mov _x,ax", "nop"})},
      {"3: unrelated",
       {"mov ax,_x", "mov di,5", "cwd", "idiv di"},
       lines({"mov ax,_x", "mov di,5", "cwd", "idiv di"})},
      {"3: the second pairs again",
       {"mov _y,5", "mov _x,ax", "mov ax,_x", "push ax"},
       lines({"mov _y,5", "mov _x,ax", "push ax"})},
      {"3: chain of stores",
       {"mov _y,5", "mov _x,5", "mov _z,5", "nop"},
       lines({"mov _y,5", "mov _x,5", "mov _z,5", "nop"})},
      {"pending pair is flushed unchanged",
       {"mov _x,ax", "mov ax,_x"},
       lines({"mov _x,ax", "mov ax,_x"})},
  });
}

TEST(MovPairRule, RuleOneIsTriedBeforeRuleTwo) {
  // mov ax,ax twice matches both; rule 1 keeps the first line, which has the indentation.
  EXPECT_EQ(run({"mov ax,ax", "!mov ax,ax", "nop"}), lines({"mov ax,ax", "nop"}));
  // Rule 2 keeps the second line as it was formatted.
  EXPECT_EQ(run({"mov ax,_a", "!mov ax,_b", "nop"}), "mov ax,_b\n" + lines({"nop"}));
}

TEST(LoadOperateStoreRule, FiresOnRegisterOrDecimalK) {
  checkRows({
      {"add 1", {"mov ax,_x", "add ax,1", "mov _x,ax", "nop"}, lines({"inc _x", "nop"})},
      {"sub 1", {"mov ax,_x", "sub ax,1", "mov _x,ax", "nop"}, lines({"dec _x", "nop"})},
      {"sub 5", {"mov ax,_x", "sub ax,5", "mov _x,ax", "nop"}, lines({"sub _x,5", "nop"})},
      {"add 5", {"mov ax,_x", "add ax,5", "mov _x,ax", "nop"}, lines({"add _x,5", "nop"})},
      {"add negative", {"mov ax,_x", "add ax,-5", "mov _x,ax", "nop"}, lines({"add _x,-5", "nop"})},
      {"add -1 is no dec",
       {"mov ax,_x", "add ax,-1", "mov _x,ax", "nop"},
       lines({"add _x,-1", "nop"})},
      {"sub -1 is no inc",
       {"mov ax,_x", "sub ax,-1", "mov _x,ax", "nop"},
       lines({"sub _x,-1", "nop"})},
      {"01 is not exactly 1",
       {"mov ax,_x", "add ax,01", "mov _x,ax", "nop"},
       lines({"add _x,01", "nop"})},
      {"leading zeros",
       {"mov ax,_x", "sub ax,007", "mov _x,ax", "nop"},
       lines({"sub _x,007", "nop"})},
      {"register dx", {"mov ax,_x", "sub ax,dx", "mov _x,ax", "nop"}, lines({"sub _x,dx", "nop"})},
      {"register di", {"mov ax,_x", "add ax,di", "mov _x,ax", "nop"}, lines({"add _x,di", "nop"})},
      {"through dx", {"mov dx,_x", "add dx,3", "mov _x,dx", "nop"}, lines({"add _x,3", "nop"})},
      {"the rule's line is settled before the push",
       {"mov ax,_x", "add ax,1", "mov _x,ax", "push ax", "pop ax", "nop"},
       lines({"inc _x", "nop"})},
  });
}

TEST(LoadOperateStoreRule, OtherwiseCaseTwo) {
  checkRows({
      {"stored elsewhere",
       {"mov ax,_x", "add ax,1", "mov _y,ax", "nop"},
       lines({"mov ax,_x", "add ax,1", "mov _y,ax", "nop"})},
      {"stored from another register",
       {"mov ax,_x", "add ax,1", "mov _x,dx", "nop"},
       lines({"mov ax,_x", "add ax,1", "mov _x,dx", "nop"})},
      {"the moved-down store pairs with a reload",
       {"mov ax,_x", "add ax,1", "mov _y,ax", "mov ax,_y", "push ax"},
       lines({"mov ax,_x", "add ax,1", "mov _y,ax", "push ax"})},
      {"sequence at the end stays three",
       {"mov ax,_x", "add ax,1", "mov _x,ax"},
       lines({"mov ax,_x", "add ax,1", "mov _x,ax"})},
  });
}

// Two memory operands in one instruction are rejected by the assembler, and an add or sub into
// another register than the loaded one does not change the stored value.
TEST(LoadOperateStoreRule, MemoryOrOddKAndForeignDestinationAreLeftAlone) {
  checkRows({
      {"memory K",
       {"mov ax,_x", "add ax,_y", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "add ax,_y", "mov _x,ax", "nop"})},
      {"memory K, sub",
       {"mov ax,_x", "sub ax,_y", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "sub ax,_y", "mov _x,ax", "nop"})},
      {"memory K then reload",
       {"mov ax,_x", "add ax,_y", "mov _x,ax", "mov ax,_x", "push ax"},
       lines({"mov ax,_x", "add ax,_y", "mov _x,ax", "push ax"})},
      {"indirect K",
       {"mov ax,_x", "sub ax,word ptr [bx]", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "sub ax,word ptr [bx]", "mov _x,ax", "nop"})},
      {"plus sign",
       {"mov ax,_x", "add ax,+1", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "add ax,+1", "mov _x,ax", "nop"})},
      {"minus alone",
       {"mov ax,_x", "add ax,-", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "add ax,-", "mov _x,ax", "nop"})},
      {"digits then letters",
       {"mov ax,_x", "add ax,1h", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "add ax,1h", "mov _x,ax", "nop"})},
      {"add into another register",
       {"mov ax,_x", "add dx,1", "mov _x,ax", "nop"},
       lines({"mov ax,_x", "add dx,1", "mov _x,ax", "nop"})},
      {"sub into another register, register K",
       {"mov dx,_x", "sub ax,dx", "mov _x,dx", "nop"},
       lines({"mov dx,_x", "sub ax,dx", "mov _x,dx", "nop"})},
  });
}

TEST(Window, WorkedExample) {
  // read(x); x = x + 1; y = x; print(y);
  EXPECT_EQ(run({"call _ReadInt", "mov _x,ax", "mov ax,_x", "add ax,1", "mov _x,ax", "mov ax,_x",
                 "mov _y,ax", "mov ax,_y", "push ax", "push 10", "call _PrintInt", "add sp,4"}),
            lines({"call _ReadInt", "mov _x,ax", "add ax,1", "mov _x,ax", "mov _y,ax", "push ax",
                   "push 10", "call _PrintInt", "add sp,4"}));
}

TEST(Window, RuleLinesAlwaysIndentedPassedLinesAsFormatted) {
  checkRows({
      {"push/pop", {"!push ax", "!pop dx", "!nop"}, lines({"mov dx,ax"}) + "nop\n"},
      {"inc", {"!mov ax,_x", "!add ax,1", "!mov _x,ax", "!nop"}, lines({"inc _x"}) + "nop\n"},
      {"sub", {"!mov ax,_x", "!sub ax,5", "!mov _x,ax", "!cwd"}, lines({"sub _x,5"}) + "cwd\n"},
      {"mov pair keeps the first line", {"!mov _x,ax", "!mov ax,_x", "!nop"}, "mov _x,ax\nnop\n"},
      {"flush writes lines as formatted",
       {"!mov ax,_x", "!add ax,1", "!mov _x,ax"},
       "mov ax,_x\nadd ax,1\nmov _x,ax\n"},
      {"empty window", {"!cwd"}, "cwd\n"},
  });
}

TEST(Window, ResetEmptiesIt) {
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    emit(w, 'y', "mov", "ax", "_x");
    emit(w, 'y', "add", "ax", "1");
    EXPECT_EQ(w.state(), 13);
    w.reset();
    EXPECT_EQ(w.state(), 8);
    emit(w, 'y', "nop");
    w.flush();
    sink.flush();
  }
  EXPECT_EQ(s, lines({"nop"}));
}

// Fields are compared by their texts alone, whatever lies in the array past them, and every
// byte counts: the first, the middle one, the last.
TEST(Field, EqualExactlyWhenTheTextsAre) {
  const std::string full(i16c::Field::kMax, 'q');
  for (std::size_t size : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 39, 40}) {
    const std::string text = full.substr(0, size);
    i16c::Field written;  // written in place, as the generator makes a name: 'q' past the text
    std::memcpy(written.buffer(), full.data(), full.size());
    written.resize(size);
    i16c::Field reused(full);  // assigned over a longer text
    reused = i16c::Field(text);
    EXPECT_TRUE(written == i16c::Field(text)) << size;
    EXPECT_TRUE(reused == written) << size;
    EXPECT_EQ(reused.view(), text) << size;
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string other = text;
      other[at] = 'r';
      EXPECT_FALSE(written == i16c::Field(other)) << size << " differing at " << at;
    }
    EXPECT_FALSE(written == i16c::Field(full.substr(0, size - 1))) << size;
  }
}

// A text is the same whether it is held in place or referred to, and whether its "_" is written
// in front or is its first byte; every byte counts either way, and it is written as it reads.
TEST(Text, EqualAndWrittenByTheWholeText) {
  const std::string full = "_abcdefghijklmnopqrstuvwxyz0123456789ABC";
  ASSERT_EQ(full.size(), i16c::Field::kMax);
  for (std::size_t size : {1, 2, 8, 9, 14, 15, 16, 17, 32, 33, 40}) {
    const std::string text = full.substr(0, size);
    const i16c::Field whole(text);
    // The record a name comes from: the name without its "_", and room to read past it.
    std::string record = text.substr(1);
    record.resize(i16c::Field::kMax, '\0');
    const i16c::Text plain = i16c::textOf(whole);
    const i16c::Text named = i16c::Text::at(record.data(), size - 1, true);
    EXPECT_EQ(plain.size(), size);
    EXPECT_EQ(named.size(), size);
    EXPECT_EQ(plain.referred(), size > i16c::Text::kInline) << size;
    EXPECT_TRUE(plain == named) << size;
    EXPECT_TRUE(named == plain) << size;
    char out[i16c::Field::kMax + i16c::Text::kSlack + 1];
    for (const i16c::Text& t : {plain, named}) {
      const char* end = t.write(out);
      EXPECT_EQ(std::string_view(out, static_cast<std::size_t>(end - out)), text) << size;
    }
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string other = text;
      other[at] = 'Q';
      const i16c::Field changed(other);
      EXPECT_FALSE(i16c::textOf(changed) == named) << size << " differing at " << at;
      EXPECT_FALSE(named == i16c::textOf(changed)) << size << " differing at " << at;
    }
    if (size > 1) {
      const i16c::Field shorter(text.substr(0, size - 1));
      EXPECT_FALSE(i16c::textOf(shorter) == named) << size;
    }
  }
}

// A text made from a word is the text of its first bytes: equal to the same bytes taken from
// memory, written as they read, and told apart from a text one byte longer or shorter.
TEST(Text, MadeFromAWordIsItsFirstBytes) {
  const std::string digits = "90817263";
  for (std::size_t n = 1; n <= 8; ++n) {
    std::uint64_t w = 0;
    for (std::size_t i = n; i-- > 0;) w = w << 8 | static_cast<unsigned char>(digits[i]);
    const i16c::Text t = i16c::Text::word(w, n);
    std::string room = digits.substr(0, n);
    room.resize(i16c::Text::kReadable, '\0');
    EXPECT_EQ(t.size(), n);
    EXPECT_FALSE(t.referred());
    EXPECT_EQ(t.plain(), digits.substr(0, n));
    EXPECT_TRUE(t == i16c::Text::at(room.data(), n)) << n;
    EXPECT_FALSE(t == i16c::Text::at(room.data(), n - 1)) << n;
    room[n] = 'x';
    EXPECT_FALSE(t == i16c::Text::at(room.data(), n + 1)) << n;
    char out[16 + i16c::Text::kSlack];
    const char* end = t.write(out);
    EXPECT_EQ(std::string_view(out, static_cast<std::size_t>(end - out)), digits.substr(0, n));
  }
  EXPECT_THROW(i16c::Text::word(0, 9), i16c::Fatal);
}

// The window copies what a referred operand points to when it holds the instruction: the caller's
// text may change at once.
TEST(Text, HeldInstructionsKeepTheirOwnCopy) {
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    i16c::Field name(std::string_view("_a_name_of_twenty_chars"));
    w.emit(i16c::PeepWindow::Opcode("mov"), i16c::Field("ax"), name);
    name = i16c::Field(std::string_view("_another_name_of_twenty"));
    w.emit(i16c::PeepWindow::Opcode("mov"), name, i16c::Field("ax"));
    w.flush();
    sink.flush();
  }
  EXPECT_EQ(s, lines({"mov ax,_a_name_of_twenty_chars", "mov _another_name_of_twenty,ax"}));
}

// Pending lines wait in the sink's buffer: when the sink drains, because it is full or because
// it is flushed between two instructions, they come out as a window on its own writes them.
TEST(Window, PendingLinesOutliveTheSinkDraining) {
  // Groups that leave lines pending at every step but their last; names of every length, long
  // ones included, so that the drains fall at every offset of a line.
  std::vector<std::vector<std::string>> groups;
  for (int i = 0; i < 9000; ++i) {
    std::string x(2 + i % 32, static_cast<char>('a' + i % 26)),
        y(2 + i * 7 % 32, static_cast<char>('a' + i % 19));
    x[0] = y[0] = '_';
    const std::string k = std::to_string(i % 5);
    groups.push_back({"mov ax," + x, "add ax," + k, "mov " + x + ",ax", "push " + y, "pop dx",
                      "mov " + y + ",dx", "mov dx," + y, "mov ax," + x, "sub ax," + y,
                      "mov " + x + ",ax", "mov ax," + x, "mov " + y + ",ax", "cwd"});
  }
  std::string apart, together, flushedEach;
  std::vector<std::string> all;
  for (const auto& g : groups) {
    apart += run(g);  // one group alone never fills the sink
    all.insert(all.end(), g.begin(), g.end());
  }
  together = run(all);
  {
    i16c::Sink sink(&flushedEach);
    i16c::PeepWindow w(sink);
    w.reset();
    for (const auto& t : all) {
      emitText(w, t);
      sink.flush();
    }
    w.flush();
    sink.flush();
  }
  ASSERT_GT(apart.size(), std::size_t{4} << 18) << "the sink's buffer is crossed several times";
  // Compared whole, not by gtest's line diff, which is quadratic on texts this long.
  const auto firstDifference = [&](const std::string& s) {
    const auto d = std::mismatch(s.begin(), s.end(), apart.begin(), apart.end());
    return std::to_string(d.first - s.begin()) + " of " + std::to_string(s.size()) + ": \"" +
           s.substr(static_cast<std::size_t>(d.first - s.begin()), 40) + "\"";
  };
  EXPECT_TRUE(together == apart) << "differs at " << firstDifference(together);
  EXPECT_TRUE(flushedEach == apart) << "differs at " << firstDifference(flushedEach);
}

// The instructions as the generator hands them over: texts that stay in place until the window
// is flushed, emitted `count` at a time after reserving the room for that many.
template <int count>
std::string runReserved(const std::vector<Instr>& instrs) {
  using Class = i16c::PeepWindow::OpClass;
  std::vector<i16c::PeepWindow::Opcode> opcodes;
  // Each operand's bytes with the room past them that a text may read.
  std::vector<std::string> bytes;
  for (const Instr& in : instrs) {
    opcodes.emplace_back(in.opcode);
    for (const std::string& op : in.ops)
      bytes.push_back(op + std::string(i16c::Text::kReadable, ' '));
  }
  std::vector<std::array<i16c::Text, 3>> ops;
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    ops.push_back({});
    for (std::size_t k = 0; k < 3; ++k)
      ops.back()[k] = i16c::Text::at(bytes[3 * i + k].data(), instrs[i].ops[k].size());
  }
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    for (std::size_t i = 0; i < instrs.size(); ++i) {
      if (i % count == 0) w.reserve<count>();
      const i16c::Text op = opcodes[i].asText();
      const auto& [a, b, c] = ops[i];
      switch (opcodes[i].cls) {
        case Class::Push: w.emitReserved<Class::Push>(op, a, b, c); break;
        case Class::Pop: w.emitReserved<Class::Pop>(op, a, b, c); break;
        case Class::Mov: w.emitReserved<Class::Mov>(op, a, b, c); break;
        case Class::AddSub: w.emitReserved<Class::AddSub>(op, a, b, c); break;
        case Class::Other: w.emitReserved<Class::Other>(op, a, b, c); break;
      }
    }
    w.flush();
    sink.flush();
  }
  return s;
}

// Room reserved once for several instructions covers them all, wherever the sink's buffer ends
// among them: what is written is what the window writes when it looks for room each time.
TEST(Window, RoomReservedForSeveralInstructions) {
  std::vector<std::string> texts;
  std::vector<Instr> instrs;
  for (int i = 0; i < 6000; ++i) {
    // Names up to the longest a field holds, so that lines of every length meet the buffer's end.
    std::string x(1 + i % 40, static_cast<char>('a' + i % 26)),
        y(1 + i * 7 % 40, static_cast<char>('a' + i % 19));
    x[0] = y[0] = '_';
    const std::string k = std::to_string(i % 3);
    for (const std::string& t : std::initializer_list<std::string>{
             "mov ax," + x, "add ax," + k, "mov " + x + ",ax", "push " + y, "pop dx",
             "mov " + y + ",dx", "mov dx," + y, "imul " + x + "," + y + "," + k,
             "mov " + x + "," + y, "mov " + y + "," + x, "push ax", "pop " + x, "mov ax," + x,
             "sub ax," + y, "cwd"}) {
      texts.push_back(t);
      instrs.push_back(parse(t));
    }
    // Runs of the longest lines, most of the bytes, so that the buffer's end falls among them.
    for (int run = 0; run < 3; ++run)
      for (int j = 0; j < 8; ++j) {
        const std::string t = "imul " + std::string(40, static_cast<char>('a' + j)) + "," +
                              std::string(40, static_cast<char>('b' + j)) + "," +
                              std::string(40, static_cast<char>('c' + j));
        texts.push_back(t);
        instrs.push_back(parse(t));
      }
  }
  const std::string expected = run(texts);
  ASSERT_GT(expected.size(), std::size_t{4} << 18) << "the sink's buffer is crossed several times";
  EXPECT_TRUE(runReserved<1>(instrs) == expected);
  EXPECT_TRUE(runReserved<3>(instrs) == expected);
  EXPECT_TRUE(runReserved<7>(instrs) == expected);
}

// An instruction of each class the window tells apart, by the class's number.
constexpr std::string_view kOfClass[] = {"push ax", "pop dx", "mov ax,_x", "add ax,1", "cwd"};

// The texts of an instruction, referring to bytes that stay put while it is pending.
struct Texts {
  explicit Texts(std::string_view text) : in(parse(text)), opcode(in.opcode) {
    for (int k = 0; k < 3; ++k) {
      bytes[k] = in.ops[k] + std::string(i16c::Text::kReadable, ' ');
      ops[k] = i16c::Text::at(bytes[k].data(), in.ops[k].size());
    }
  }
  Instr in;
  i16c::PeepWindow::Opcode opcode;
  std::string bytes[3];
  i16c::Text ops[3];
};

// The instructions `before`, then one of class `cls` told that one of class `next` follows (or
// not told, with kAnyNext), then that one.
template <int cls, int next>
std::string withNext(const std::vector<std::string>& before, int told) {
  using Class = i16c::PeepWindow::OpClass;
  const Texts first(kOfClass[cls]);
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    for (const auto& t : before) emitText(w, t);
    w.reserve<1>();
    const i16c::Text op = first.opcode.asText();
    if (told == next)
      w.emitReserved<static_cast<Class>(cls), next>(op, first.ops[0], first.ops[1], first.ops[2]);
    else
      w.emitReserved<static_cast<Class>(cls)>(op, first.ops[0], first.ops[1], first.ops[2]);
    emitText(w, kOfClass[next]);
    w.flush();
    sink.flush();
  }
  return s;
}

template <int cls, int next>
void checkNext(const std::vector<std::string>& before) {
  const std::string told = withNext<cls, next>(before, next);
  const std::string plain = withNext<cls, next>(before, -1);
  EXPECT_EQ(told, plain) << "after " << before.size() << " instructions, class " << cls
                         << " before class " << next;
}

template <int cls, int... next>
void checkEveryNext(const std::vector<std::string>& before, std::integer_sequence<int, next...>) {
  (checkNext<cls, next>(before), ...);
}

template <int... cls>
void checkEveryPair(const std::vector<std::string>& before, std::integer_sequence<int, cls...>) {
  (checkEveryNext<cls>(before, std::make_integer_sequence<int, std::size(kOfClass)>()), ...);
}

TEST(KnownNext, WritesWhatTheWindowWouldHaveWritten) {
  static_assert(std::size(kOfClass) == i16c::PeepWindow::kAnyNext);
  // From every state, an instruction told the class of the one after it writes, with that one,
  // what it writes untold.
  for (const std::vector<std::string>& before :
       std::vector<std::vector<std::string>>{{},
                                             {"push bx"},
                                             {"push bx", "pop cx"},
                                             {"mov cx,_y"},
                                             {"mov cx,_y", "add cx,2"},
                                             {"mov ax,_y", "add ax,2", "mov _y,ax"},
                                             {"mov cx,_y", "mov _z,cx"},
                                             {"mov _x,ax"}})
    checkEveryPair(before, std::make_integer_sequence<int, std::size(kOfClass)>());
}

TEST(KnownNext, OnlyAHoldFromAnEmptyWindowThatTheNextSettlesIsWritten) {
  using namespace i16c::peep;
  for (int next = 0; next < kClasses; ++next)
    for (int state = 0; state < kStates; ++state)
      for (int c = 0; c < kClasses; ++c) {
        const Move told = kMovesBefore[next][state][c], plain = kMoves[state][c];
        const bool written = plain.step == Hold && kMoves[plain.next][next].step == Settle1;
        EXPECT_EQ(told.step, written ? WriteIncoming : plain.step) << state << ' ' << c;
        if (written) {
          EXPECT_EQ(state, PEEP_EMPTY);
        } else {
          EXPECT_EQ(told.next, plain.next);
        }
        // Not told, the window does as ever.
        EXPECT_EQ(kMovesBefore[kClasses][state][c].step, plain.step);
        EXPECT_EQ(kMovesBefore[kClasses][state][c].next, plain.next);
      }
}

constexpr i16c::LineHead kMovAx = i16c::makeHead("mov", "ax"), kMov = i16c::makeHead("mov", ""),
                         kImulAx = i16c::makeHead("imul", "ax"),
                         kCallLong = i16c::makeHead("call", "_PrintInt");

// One instruction written from a head, and from its texts alone.
template <const i16c::LineHead& head>
void checkHead(std::string_view text) {
  using Class = i16c::PeepWindow::OpClass;
  const Texts in(text);
  std::string s;
  {
    i16c::Sink sink(&s);
    i16c::PeepWindow w(sink);
    w.reset();
    w.reserve<1>();
    w.emitReserved<Class::Other, i16c::PeepWindow::kAnyNext, head>(in.opcode.asText(), in.ops[0],
                                                                   in.ops[1], in.ops[2]);
    w.flush();
    sink.flush();
  }
  EXPECT_EQ(s, run({std::string(text)})) << text;
}

TEST(LineHead, WritesTheLineItsTextsMake) {
  EXPECT_TRUE(kMovAx.first);
  EXPECT_FALSE(kMov.first);
  EXPECT_FALSE(kCallLong.first) << "too long to hold its operand";
  checkHead<kMovAx>("mov ax,_x");
  checkHead<kMovAx>("mov ax");
  checkHead<kMov>("mov _long_name_of_a_variable,ax");
  checkHead<kMov>("mov _x");
  checkHead<kMov>("mov");
  checkHead<kImulAx>("imul ax,_x,5");
  checkHead<kCallLong>("call _PrintInt");
}

}  // namespace

// Text longer than any instruction the generator makes is refused, never written past a slot.
TEST(WindowLimits, OverlongOperandIsAnErrorNotAnOverrun) {
  std::string written;
  i16c::Sink sink(&written);
  i16c::PeepWindow w(sink);
  w.reset();
  const std::string longest(i16c::PeepWindow::kText, 'x');
  emit(w, 'y', "mov", longest, "ax");
  EXPECT_THROW(emit(w, 'y', "mov", std::string(i16c::PeepWindow::kText + 1, 'x'), "ax"),
               i16c::Fatal);
  w.flush();
  sink.flush();
  EXPECT_EQ(written, "      mov " + longest + ",ax\n");
}
