// The harness on hand-written assembler in the compiler's format: what it accepts, what it
// rejects, and how each kind of run ends.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace h = i16c::harness;

namespace {

// The program as the five files give it, with these variables and instructions.
std::string program(const std::vector<std::string>& vars, const std::vector<std::string>& code,
                    const std::string& extraExtern = "") {
  std::string s = "      .model small\n      .stack 100h\n      .586\n";
  if (!vars.empty()) s += "; The Data Segment\n      .data\n";
  for (const auto& v : vars) s += "_" + v + " sword ? \n";
  s += "; The Code Segment\n      .code\n      extrn _PrintInt:proc\n      extrn _ReadInt:proc\n";
  s += extraExtern;
  s += "main proc\n";
  if (!vars.empty()) s += "      mov ax,@data\n      mov ds,ax\n";
  for (const auto& c : code) s += "      " + c + "\n";
  s += ";  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      "
       "end main\n";
  return s;
}

struct Ran {
  std::string error;  // translation or assembly
  h::RunResult result;
  std::string output;
};

Ran runAsm(const std::string& text, std::vector<std::int64_t> input = {}, h::RunLimits lim = {}) {
  Ran r;
  h::Translation t = h::translate(text);
  h::Image img = h::assemble(t);
  if (!img.ok) {
    r.error = img.error;
    return r;
  }
  r.result = h::run(
      img, h::listInput(std::move(input)), [&r](std::string_view s) { r.output += s; }, lim);
  return r;
}

const std::vector<std::string> kPrintAx = {"push ax", "push 10", "call _PrintInt", "add sp,4"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Harness, RunsTheOverviewExampleAsWritten) {
  Ran r =
      runAsm(program({"a", "b"}, {"call _ReadInt", "mov _a,ax", "imul ax,_a,2", "add ax,1",
                                  "mov _b,ax", "push ax", "push 10", "call _PrintInt", "add sp,4"}),
             {20});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited) << r.result.message;
  EXPECT_EQ(r.output, "41\n");
  EXPECT_EQ(r.result.stackDepthAtExit, 0);
  EXPECT_EQ(r.result.variables.at("_b"), 41);
}

TEST(Harness, InstructionsKeepTheirMeaning) {
  // Each row: instructions that leave a value in ax, and the value printed.
  struct Row {
    std::vector<std::string> code;
    std::string out;
  } rows[] = {
      {{"mov ax,007", "add ax,0ah"}, "17\n"},
      {{"mov ax,-5", "mov di,2", "cwd", "idiv di"}, "-2\n"},
      {{"mov ax,-5", "mov di,2", "cwd", "idiv di", "mov ax,dx"}, "-1\n"},
      {{"mov ax,65535"}, "-1\n"},
      {{"mov _x,7", "inc _x", "inc _x", "dec _x", "mov ax,_x"}, "8\n"},
      {{"mov _x,7", "sub _x,10", "mov ax,_x"}, "-3\n"},
      {{"mov _x,300", "imul ax,_x,-2"}, "-600\n"},
      {{"mov _x,300", "mov ax,3", "imul _x"}, "900\n"},
      {{"mov _x,5", "cmp _x,6", "setl al", "mov ah,0"}, "1\n"},
      {{"mov _x,-1", "cmp _x,1", "setg al", "mov ah,0"}, "0\n"},
      {{"mov dx,4", "push dx", "pop ax"}, "4\n"},
      {{"mov _x,9", "mov ax,2", "mov dx,_x", "sub dx,ax", "mov ax,dx"}, "7\n"},
  };
  for (const auto& row : rows) {
    Ran r = runAsm(program({"x"}, row.code + kPrintAx));
    ASSERT_EQ(r.error, "") << row.code[0];
    EXPECT_EQ(r.result.outcome, h::Outcome::Exited) << r.result.message;
    EXPECT_EQ(r.output, row.out) << row.code.back();
  }
}

TEST(Harness, ReadIntTakesTheInputInOrderAndPrintIntNeedsTheTen) {
  Ran r = runAsm(program({}, std::vector<std::string>{"call _ReadInt"} + kPrintAx +
                                 std::vector<std::string>{"call _ReadInt"} + kPrintAx),
                 {-7, 65535 + 3});
  EXPECT_EQ(r.output, "-7\n2\n");
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);

  r = runAsm(program({}, {"call _ReadInt", "call _ReadInt"}), {1});
  EXPECT_EQ(r.result.outcome, h::Outcome::InputExhausted);

  r = runAsm(program({}, {"mov ax,5", "push ax", "push 9", "call _PrintInt", "add sp,4"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::BadPrintCall) << r.result.message;
  EXPECT_EQ(r.output, "");
}

TEST(Harness, CallsDoNotPreserveScratchRegisters) {
  // A C routine may change bx, cx and dx; code that relied on dx across a call must show it.
  Ran r = runAsm(program({}, {"mov dx,5", "call _ReadInt", "push dx", "push 10", "call _PrintInt",
                              "add sp,4"}),
                 {1});
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);
  EXPECT_NE(r.output, "5\n");
}

TEST(Harness, FaultsAreReportedAsSuch) {
  Ran r = runAsm(
      program({}, std::vector<std::string>{"mov ax,1", "mov di,0", "cwd", "idiv di"} + kPrintAx));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault) << r.result.message;
  EXPECT_EQ(r.output, "");

  r = runAsm(program({}, {"mov ax,-32768", "mov di,-1", "cwd", "idiv di"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault);

  r = runAsm(program({}, {"call _Foo"}, "      extrn _Foo:proc\n"));
  EXPECT_EQ(r.result.outcome, h::Outcome::UnknownCall);
  EXPECT_NE(r.result.message.find("_Foo"), std::string::npos);

  h::RunLimits lim;
  lim.maxInstructions = 3;
  r = runAsm(program({}, {"nop", "nop", "nop", "nop", "nop"}), {}, lim);
  EXPECT_EQ(r.result.outcome, h::Outcome::Runaway);

  std::vector<std::string> pushes(200, "push ax");
  r = runAsm(program({}, pushes));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;

  r = runAsm(program({}, {"pop ax"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;

  r = runAsm(program({}, {"push ax"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);
  EXPECT_EQ(r.result.stackDepthAtExit, 2);
}

// The sequences the generator's tables give without the code generator's corrections go wrong
// here, so the execution cases above would catch their return.
TEST(Harness, UncorrectedSequencesGoWrong) {
  const std::vector<std::string> setUp = {"mov _a,100", "mov _b,5", "mov _d,12", "mov _e,20",
                                          "mov _x,5"};
  // a / (b % 3) with the remainder left in dx for idiv: cwd clears dx first.
  Ran r = runAsm(program({"a", "b", "d", "e", "x"},
                         setUp +
                             std::vector<std::string>{"mov ax,_b", "mov di,3", "cwd", "idiv di",
                                                      "mov ax,_a", "cwd", "idiv dx"} +
                             kPrintAx));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault);
  // (d % 5) + (e % 7) popping the left operand into dx, over the right one: 2 + 2, not 2 + 6.
  r = runAsm(program({"a", "b", "d", "e", "x"},
                     setUp + std::vector<std::string>{"mov ax,_d", "mov di,5", "cwd", "idiv di",
                                                      "push dx", "mov ax,_e", "mov di,7", "cwd",
                                                      "idiv di", "pop dx", "add dx,dx", "push dx",
                                                      "push 10", "call _PrintInt", "add sp,4"}));
  EXPECT_EQ(r.output, "4\n");
  // print(x = x + 1) after the window made inc _x of it: ax was never loaded with x.
  r = runAsm(program({"a", "b", "d", "e", "x"},
                     setUp + std::vector<std::string>{"mov ax,0", "inc _x"} + kPrintAx));
  EXPECT_EQ(r.output, "0\n");
}

TEST(Harness, DataNeedsTheDsSetUp) {
  std::string text = program({"x"}, {"mov _x,1"});
  size_t at = text.find("      mov ax,@data\n      mov ds,ax\n");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string("      mov ax,@data\n      mov ds,ax\n").size());
  Ran r = runAsm(text);
  EXPECT_EQ(r.result.outcome, h::Outcome::MemoryFault) << r.result.message;
}

TEST(Harness, RejectsWhatItDoesNotRecognise) {
  // Each row: a program and a piece of the reason it must be refused.
  struct Row {
    std::string text, why;
  } rows[] = {
      {program({}, {"ADYNATON"}), "unknown instruction"},
      {program({}, {"jmp main"}), "unknown instruction"},
      {program({}, {"mov ax,70000"}), "out of range"},
      {program({"a"}, {"imul ax,_a,70000"}), "out of range"},
      {program({}, {"mov ah,256"}), "out of range"},
      {program({"x", "y"}, {"add _x,_y"}), "nasm rejected"},
      {program({"x"}, {"mov al,_x"}), "nasm rejected"},
      {program({}, {"mov ax,_zz"}), "undefined symbol _zz"},
      {program({}, {"mov ax,[bx+si]"}), "unrecognised"},
      {program({}, {"mov ax,"}), "empty operand"},
      {program({"a", "A"}, {}), "already defined"},
      {program({"ReadInt"}, {}), "already defined"},
      {program({"DATA"}, {}), "reserved"},
      {program({"x"}, {"call _x"}), "call of a data label"},
      {program({}, {"mov ax,main"}), "code label"},
      {program({}, {"push 10"}) + "      nop\n", "text after end"},
      {"      .model small\n      .code\nmain proc\n      nop\nmain endp\n", "no end"},
      {"      .model large\n", "small model"},
      {"      .stack 100h\n", "before .model"},
      {"      .model small\n      .code\n_x sword ? \n", "outside the data segment"},
      {"      .model small\n      .data\n_x sword 5\n", "uninitialised"},
      {"      .model small\n      .code\n      nop\n", "outside a procedure"},
      {"      .model small\n      .bss\n", "unknown directive"},
      // Without .586 the assembler accepts 8086 instructions only.
      {"      .model small\n      .code\nmain proc\n      push 10\nmain endp\n      end main\n",
       "nasm rejected"},
  };
  for (const auto& row : rows) {
    h::Translation t = h::translate(row.text);
    h::Image img = h::assemble(t);
    EXPECT_FALSE(img.ok) << row.text;
    EXPECT_NE(img.error.find(row.why), std::string::npos) << img.error << "\n" << row.text;
  }
}

TEST(Harness, TranslationKeepsEveryInstruction) {
  h::Translation t = h::translate(
      program({"x"}, {"imul ax,_x,007", "push 10", "cmp _x,5", "setge al", "inc _x", "idiv _x"}));
  ASSERT_TRUE(t.ok) << t.error;
  for (const char* want :
       {"imul ax,word [$_x],007", "push word 10", "cmp word [$_x],5", "setge al", "inc word [$_x]",
        "idiv word [$_x]", "mov ds,ax", "cpu 586", "$_x: resw 1"})
    EXPECT_NE(t.nasm.find(want), std::string::npos) << want << "\n" << t.nasm;
  EXPECT_EQ(t.entry, "main");
  EXPECT_EQ(t.stackSize, 0x100u);
}

TEST(Harness, CarriageReturnsAreLineEnds) {
  std::string text = program({"x"}, std::vector<std::string>{"mov ax,3"} + kPrintAx);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Ran r = runAsm(crlf);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.output, "3\n");
}

TEST(Harness, JoinsTheFivePiecesInOrderAndNamesAMissingOne) {
  h::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (int i = 4; i >= 0; --i) {  // written out of order on purpose
    std::ofstream(dir.path() + "/" + h::kPieces[i]) << "piece " << i << "\n";
  }
  std::string error;
  auto joined = h::joinPieces(dir.path(), error);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n");

  std::filesystem::remove(dir.path() + "/coda.cod");
  EXPECT_FALSE(h::joinPieces(dir.path(), error));
  EXPECT_NE(error.find("coda.cod"), std::string::npos) << error;
}

TEST(Harness, StreamInputReadsIntegersAndStopsAtOther) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "  12\n-5 +7\t70000 x1 ";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
  close(fds[1]);
  h::InputFn in = h::streamInput(fds[0]);
  EXPECT_EQ(in().value, 12);
  EXPECT_EQ(in().value, -5);
  EXPECT_EQ(in().value, 7);
  EXPECT_EQ(in().value, 70000 % 65536);
  h::InputItem bad = in();
  EXPECT_TRUE(bad.bad);
  EXPECT_EQ(bad.text, "x1");
  h::InputItem end = in();
  EXPECT_FALSE(end.bad);
  EXPECT_FALSE(end.value);
  close(fds[0]);
}

}  // namespace
