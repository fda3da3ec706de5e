// The harness on hand-written assembler in the compiler's format: what it accepts, what it
// rejects, how each kind of run ends, and the DOS executable it makes.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "exec_cases.h"
#include "support/files.h"
#include "support/framing.h"

namespace h = i16c::harness;
using i16c::exectest::asmProgram;

namespace {

struct Ran {
  std::string error;  // translation or assembly
  h::RunResult result;
  std::string output, errors;
};

Ran runAsm(const std::string& text, const std::string& input = "", h::RunLimits lim = {}) {
  Ran r;
  h::Translation t = h::translate(text);
  h::Image img = h::assemble(t);
  if (!img.ok) {
    r.error = img.error;
    return r;
  }
  r.result = h::run(
      img, h::textInput(input),
      [&r](int handle, std::string_view s) {
        (handle == 1 ? r.output : r.errors) += s;
        return true;
      },
      lim);
  return r;
}

const std::vector<std::string> kPrintAx = {"push ax", "push 10", "call _PrintInt", "add sp,4"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Harness, RunsTheOverviewExampleAsWritten) {
  Ran r = runAsm(
      asmProgram({"a", "b"}, {"call _ReadInt", "mov _a,ax", "imul ax,_a,2", "add ax,1", "mov _b,ax",
                              "push ax", "push 10", "call _PrintInt", "add sp,4"}),
      "20\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited) << r.result.message;
  EXPECT_EQ(r.result.exitCode, 0);
  EXPECT_EQ(r.output, "41\r\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.result.stackDepthAtExit, 0);
  EXPECT_EQ(r.result.variables.at("_b"), 41);
}

TEST(Harness, InstructionsKeepTheirMeaning) {
  // Each row: instructions that leave a value in ax, and the value printed.
  struct Row {
    std::vector<std::string> code;
    std::string out;
  } rows[] = {
      {{"mov ax,007", "add ax,0ah"}, "17"},
      {{"mov ax,-5", "mov di,2", "cwd", "idiv di"}, "-2"},
      {{"mov ax,-5", "mov di,2", "cwd", "idiv di", "mov ax,dx"}, "-1"},
      {{"mov ax,65535"}, "-1"},
      {{"mov _x,7", "inc _x", "inc _x", "dec _x", "mov ax,_x"}, "8"},
      {{"mov _x,7", "sub _x,10", "mov ax,_x"}, "-3"},
      {{"mov _x,300", "imul ax,_x,-2"}, "-600"},
      {{"mov _x,300", "mov ax,3", "imul _x"}, "900"},
      {{"mov _x,5", "cmp _x,6", "setl al", "mov ah,0"}, "1"},
      {{"mov _x,-1", "cmp _x,1", "setg al", "mov ah,0"}, "0"},
      {{"mov dx,4", "push dx", "pop ax"}, "4"},
      {{"mov _x,9", "mov ax,2", "mov dx,_x", "sub dx,ax", "mov ax,dx"}, "7"},
  };
  for (const auto& row : rows) {
    Ran r = runAsm(asmProgram({"x"}, row.code + kPrintAx));
    ASSERT_EQ(r.error, "") << row.code[0];
    EXPECT_EQ(r.result.outcome, h::Outcome::Exited) << r.result.message;
    EXPECT_EQ(r.output, row.out + "\r\n") << row.code.back();
  }
}

// The two routines are the module's code, run like the program's: reading and printing follow
// its rules, and its errors are the program's exit status 3.
TEST(Harness, ReadingAndPrintingGoThroughTheModule) {
  Ran r = runAsm(asmProgram({}, std::vector<std::string>{"call _ReadInt"} + kPrintAx +
                                    std::vector<std::string>{"call _ReadInt"} + kPrintAx),
                 "-7\n65538\n");
  EXPECT_EQ(r.output, "-7\r\n2\r\n");
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);

  r = runAsm(asmProgram({}, {"call _ReadInt", "call _ReadInt"}), "1");
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);
  EXPECT_EQ(r.result.exitCode, 3);
  EXPECT_EQ(r.errors, "i16crt: no more input\r\n");

  // The constant the compiler pushes is the radix.
  r = runAsm(asmProgram({}, {"mov ax,9", "push ax", "push 9", "call _PrintInt", "add sp,4"}));
  EXPECT_EQ(r.output, "10\r\n");
}

TEST(Harness, AReadThatFailsEndsTheInput) {
  h::Image img =
      h::assemble(h::translate(asmProgram({}, std::vector<std::string>{"call _ReadInt"} + kPrintAx +
                                                  std::vector<std::string>{"call _ReadInt"})));
  ASSERT_TRUE(img.ok) << img.error;
  int reads = 0;
  std::string out, err;
  h::RunResult r = h::run(
      img,
      [&](char* buf, size_t) -> std::ptrdiff_t {
        if (++reads > 1) return -1;
        buf[0] = '8';
        return 1;
      },
      [&](int handle, std::string_view s) {
        (handle == 1 ? out : err) += s;
        return true;
      });
  // The failure ends the number, and the input: the next read does not try again.
  EXPECT_EQ(r.outcome, h::Outcome::Exited) << r.message;
  EXPECT_EQ(out, "8\r\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(err, "i16crt: no more input\r\n");
  EXPECT_EQ(reads, 2);
}

TEST(Harness, EmulatesOnlyTheDosFunctionsTheModuleCalls) {
  // A read from a handle other than standard input, a write to one other than 1 and 2, and a
  // function the module does not use.
  Ran r = runAsm(asmProgram({}, {"mov ah,3Fh", "mov bx,5", "mov cx,1", "mov dx,0", "int 21h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::BadInterrupt) << r.result.message;
  EXPECT_NE(r.result.message.find("handle 5"), std::string::npos) << r.result.message;
  r = runAsm(asmProgram({}, {"mov ah,40h", "mov bx,4", "mov cx,1", "mov dx,0", "int 21h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::BadInterrupt) << r.result.message;
  r = runAsm(asmProgram({}, {"mov ah,09h", "int 21h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::BadInterrupt) << r.result.message;
  EXPECT_NE(r.result.message.find("function 09h"), std::string::npos) << r.result.message;
  r = runAsm(asmProgram({}, {"int 10h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::BadInterrupt) << r.result.message;
  // A buffer at DS:DX with DS as the loader left it is outside the program.
  r = runAsm(asmProgram({}, {"mov ah,40h", "mov bx,1", "mov cx,1", "mov dx,0", "int 21h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::MemoryFault) << r.result.message;
  // Standard error is its own stream, and a write that succeeds clears the carry flag.
  r = runAsm(asmProgram({"x"}, std::vector<std::string>{"mov _x,'!'", "mov ah,40h", "mov bx,2",
                                                        "mov cx,1", "mov dx,offset _x", "stc",
                                                        "int 21h", "mov ax,0", "adc ax,0"} +
                                   kPrintAx));
  EXPECT_EQ(r.errors, "!");
  EXPECT_EQ(r.output, "0\r\n");
}

TEST(Harness, TellsWhichVariablesWereWritten) {
  Ran r = runAsm(
      asmProgram({"a", "b", "c"}, std::vector<std::string>{"mov _b,1", "call _ReadInt", "mov _c,ax",
                                                           "mov ax,_a", "add ax,_b"} +
                                      kPrintAx),
      "5");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.result.written, (std::set<std::string>{"_b", "_c"}));
  EXPECT_EQ(r.result.variables.at("_c"), 5);
  // Never written: the loader's junk.
  EXPECT_EQ(r.result.variables.at("_a"), std::int16_t(0xA5A5));
}

TEST(Harness, FaultsAreReportedAsSuch) {
  Ran r = runAsm(asmProgram(
      {}, std::vector<std::string>{"mov ax,1", "mov di,0", "cwd", "idiv di"} + kPrintAx));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault) << r.result.message;
  EXPECT_EQ(r.output, "");

  r = runAsm(asmProgram({}, {"mov ax,-32768", "mov di,-1", "cwd", "idiv di"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault);

  h::RunLimits lim;
  lim.maxInstructions = 3;
  r = runAsm(asmProgram({}, {"nop", "nop", "nop", "nop", "nop"}), "", lim);
  EXPECT_EQ(r.result.outcome, h::Outcome::Runaway);
  r = runAsm(asmProgram({}, {"jmp main"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::Runaway);

  std::vector<std::string> pushes(200, "push ax");
  r = runAsm(asmProgram({}, pushes));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;
  // A call whose frame no longer fits: the module's own pushes overflow.
  r = runAsm(asmProgram({}, std::vector<std::string>(124, "push ax") + kPrintAx));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;

  // DOS needs room on the caller's stack for its frame and the registers it saves.
  r = runAsm(asmProgram({}, {"mov sp,20", "mov ax,4c00h", "int 21h"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;
  EXPECT_NE(r.result.message.find("at int 21h"), std::string::npos) << r.result.message;

  r = runAsm(asmProgram({}, {"pop ax"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;
  // _PrintInt called with only one word: it reads past the start of the stack.
  r = runAsm(asmProgram({}, {"push 10", "call _PrintInt", "add sp,2"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::StackFault) << r.result.message;

  r = runAsm(asmProgram({}, {"push ax"}));
  EXPECT_EQ(r.result.outcome, h::Outcome::Exited);
  EXPECT_EQ(r.result.stackDepthAtExit, 2);
}

// The line of the program text on which `code` is the instruction (it must be there once).
int lineOf(const std::string& text, const std::string& code) {
  const std::string want = "      " + code + "\n";
  const std::size_t at = text.find(want);
  EXPECT_NE(at, std::string::npos) << code;
  EXPECT_EQ(text.find(want, at + 1), std::string::npos) << code;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + long(at), '\n'));
}

// Each fault in plain words, and the instruction of the program that was running: the one that
// faulted, or the program's last before it called into the module or left its code.
TEST(Harness, AFaultNamesTheInstructionThatWasRunning) {
  struct Row {
    std::vector<std::string> vars, code;
    std::string running;  // the instruction the fault is put down to
    h::Outcome outcome;
    std::string what;
    std::uint64_t limit = 10'000'000;
  };
  const std::vector<std::string> deep(124, "push ax");
  const Row rows[] = {
      {{},
       {"mov ax,1", "mov di,0", "cwd", "idiv di", "mov bx,ax"},
       "idiv di",
       h::Outcome::DivideFault,
       "division by zero"},
      {{"a"},
       {"mov _a,0", "mov ax,5", "cwd", "idiv _a"},
       "idiv _a",
       h::Outcome::DivideFault,
       "division by zero"},
      {{"a"},
       {"mov _a,0", "mov bx,offset _a", "mov ax,3", "cwd", "idiv word ptr [bx]"},
       "idiv word ptr [bx]",
       h::Outcome::DivideFault,
       "division by zero"},
      {{},
       {"mov ax,-32768", "mov di,-1", "cwd", "idiv di"},
       "idiv di",
       h::Outcome::DivideFault,
       "division overflow: the quotient does not fit in 16 bits"},
      {{},
       {"mov ax,1000", "mov bl,2", "div bl"},
       "div bl",
       h::Outcome::DivideFault,
       "division overflow: the quotient does not fit in 8 bits"},
      {{}, deep + kPrintAx, "call _PrintInt", h::Outcome::StackFault, "stack overflow"},
      {{}, {"mov ax,1", "pop ax"}, "pop ax", h::Outcome::StackFault, "stack underflow"},
      {{}, {"push 0FFF0h", "ret"}, "ret", h::Outcome::LeftProgram, "execution left the program"},
      {{},
       {"mov bx,0", "mov ax,0FFFFh", "mov ds,ax", "mov ax,[bx]"},
       "mov ax,[bx]",
       h::Outcome::MemoryFault,
       "access outside the program's memory"},
      {{}, {"mov ax,1", "int 10h"}, "int 10h", h::Outcome::BadInterrupt, "interrupt 10h"},
      {{},
       {"mov ax,1", "mov ax,2", "mov ax,3", "mov ax,4"},
       "mov ax,3",
       h::Outcome::Runaway,
       "stopped after 2 instructions without ending",
       2},
  };
  for (const Row& row : rows) {
    const std::string text = asmProgram(row.vars, row.code);
    h::Image img = h::assemble(h::translate(text));
    ASSERT_TRUE(img.ok) << img.error;
    h::RunLimits lim;
    lim.maxInstructions = row.limit;
    h::Watch watch;
    watch.position = true;
    h::RunResult r = h::run(
        img, h::textInput(""), [](int, std::string_view) { return true; }, lim, watch);
    EXPECT_EQ(r.outcome, row.outcome) << row.running << ": " << r.message;
    EXPECT_EQ(r.what, row.what) << row.running;
    ASSERT_TRUE(r.at.has_value()) << row.running;
    EXPECT_EQ(h::programLine(img, *r.at), lineOf(text, row.running)) << row.running;
  }
  // Without the watch no place is kept.
  h::Image img = h::assemble(h::translate(asmProgram({}, {"mov di,0", "idiv di"})));
  h::RunResult r = h::run(img, h::textInput(""), [](int, std::string_view) { return true; });
  EXPECT_EQ(r.outcome, h::Outcome::DivideFault);
  EXPECT_FALSE(r.at.has_value());
}

// The lines of the module and of the framing are no program instruction's.
TEST(Harness, OnlyTheProgramsInstructionsHaveLines) {
  const std::string text = asmProgram({"a"}, {"mov _a,1", "mov ax,_a"});
  h::Image img = h::assemble(h::translate(text));
  ASSERT_TRUE(img.ok) << img.error;
  // mov ax,@data, mov ds,ax, the two instructions, mov ax,4c00h and int 21h.
  ASSERT_EQ(img.lines.size(), 6u);
  EXPECT_EQ(img.lines[0].offset, 0);
  EXPECT_EQ(h::programLine(img, img.lines[2].offset), lineOf(text, "mov _a,1"));
  // Inside an instruction's bytes, the same line.
  EXPECT_EQ(h::programLine(img, img.lines[3].offset + 1u), lineOf(text, "mov ax,_a"));
  EXPECT_EQ(h::programLine(img, img.programEnd), 0);
  EXPECT_LT(img.programEnd, img.code.size());  // the module follows
}

// A read of a variable before anything was stored in it: reported once per variable, at the
// reading instruction, not for a read by another file's code; refused, it ends the run there.
TEST(Harness, ReadsBeforeAnyStoreAreReported) {
  const std::string peek =
      "      .model small\n      .code\n      public peek\npeek proc\n      mov ax,[si]\n"
      "      ret\npeek endp\n      end\n";
  const std::string text = asmProgram(
      {"a", "b", "c"},
      std::vector<std::string>{"mov si,offset _b", "call peek", "mov _a,1", "mov ax,_a",
                               "add ax,_b", "mov _c,ax", "mov dx,_b", "inc _c", "sub ax,_c"} +
          kPrintAx,
      "      extrn peek:proc\n");
  h::Translation t = h::translate(
      {h::Unit{"", text}, h::Unit{h::kRuntimeName, h::runtimeSource()}, h::Unit{"peek.asm", peek}});
  ASSERT_TRUE(t.ok) << t.error;
  h::Image img = h::assemble(t);
  ASSERT_TRUE(img.ok) << img.error;
  std::vector<std::pair<std::string, int>> seen;
  h::Watch watch;
  watch.readBeforeWrite = [&](const std::string& var, std::uint16_t at) {
    seen.emplace_back(var, h::programLine(img, at));
    return true;
  };
  std::string out;
  auto output = [&](int, std::string_view s) {
    out += s;
    return true;
  };
  h::RunResult r = h::run(img, h::textInput(""), output, {}, watch);
  EXPECT_EQ(r.outcome, h::Outcome::Exited) << r.message;
  EXPECT_EQ(out, "-1\r\n");  // (1 + A5A5h) - (1 + A5A5h + 1)
  const std::vector<std::pair<std::string, int>> want = {{"_b", lineOf(text, "add ax,_b")}};
  EXPECT_EQ(seen, want);

  // Refused: the run ends at the read, before anything is printed.
  seen.clear();
  out.clear();
  watch.position = true;
  watch.readBeforeWrite = [&](const std::string& var, std::uint16_t at) {
    seen.emplace_back(var, h::programLine(img, at));
    return false;
  };
  r = h::run(img, h::textInput(""), output, {}, watch);
  EXPECT_EQ(r.outcome, h::Outcome::ReadBeforeWrite);
  EXPECT_EQ(seen, want);
  ASSERT_TRUE(r.at.has_value());
  EXPECT_EQ(h::programLine(img, *r.at), lineOf(text, "add ax,_b"));
  EXPECT_EQ(out, "");
}

// The sequences the generator's tables give without the code generator's corrections go wrong
// here, so the execution cases above would catch their return.
TEST(Harness, UncorrectedSequencesGoWrong) {
  const std::vector<std::string> setUp = {"mov _a,100", "mov _b,5", "mov _d,12", "mov _e,20",
                                          "mov _x,5"};
  // a / (b % 3) with the remainder left in dx for idiv: cwd clears dx first.
  Ran r = runAsm(asmProgram({"a", "b", "d", "e", "x"},
                            setUp +
                                std::vector<std::string>{"mov ax,_b", "mov di,3", "cwd", "idiv di",
                                                         "mov ax,_a", "cwd", "idiv dx"} +
                                kPrintAx));
  EXPECT_EQ(r.result.outcome, h::Outcome::DivideFault);
  // (d % 5) + (e % 7) popping the left operand into dx, over the right one: 2 + 2, not 2 + 6.
  r = runAsm(
      asmProgram({"a", "b", "d", "e", "x"},
                 setUp + std::vector<std::string>{"mov ax,_d", "mov di,5", "cwd", "idiv di",
                                                  "push dx", "mov ax,_e", "mov di,7", "cwd",
                                                  "idiv di", "pop dx", "add dx,dx", "push dx",
                                                  "push 10", "call _PrintInt", "add sp,4"}));
  EXPECT_EQ(r.output, "4\r\n");
  // print(x = x + 1) after the window made inc _x of it: ax was never loaded with x.
  r = runAsm(asmProgram({"a", "b", "d", "e", "x"},
                        setUp + std::vector<std::string>{"mov ax,0", "inc _x"} + kPrintAx));
  EXPECT_EQ(r.output, "0\r\n");
}

TEST(Harness, DataNeedsTheDsSetUp) {
  std::string text = asmProgram({"x"}, {"mov _x,1"});
  size_t at = text.find("      mov ax,@data\n      mov ds,ax\n");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string("      mov ax,@data\n      mov ds,ax\n").size());
  Ran r = runAsm(text);
  EXPECT_EQ(r.result.outcome, h::Outcome::MemoryFault) << r.result.message;
}

// A second file beside the program, as the run-time module is.
std::string module(const std::string& body) {
  return "      .model small\n      .code\n" + body + "      end\n";
}

TEST(Harness, RejectsWhatItDoesNotRecognise) {
  // Each row: a program and a piece of the reason it must be refused.
  struct Row {
    std::string text, why;
  } rows[] = {
      {asmProgram({}, {"ADYNATON"}), "unknown instruction"},
      {asmProgram({}, {"rep movsb"}), "unknown instruction"},
      {asmProgram({}, {"mov ax,70000"}), "out of range"},
      {asmProgram({"a"}, {"imul ax,_a,70000"}), "out of range"},
      {asmProgram({}, {"mov ah,256"}), "out of range"},
      {asmProgram({}, {"mov byte ptr [di],300"}), "out of range"},
      {asmProgram({"x", "y"}, {"add _x,_y"}), "nasm rejected"},
      {asmProgram({"x"}, {"mov al,_x"}), "nasm rejected"},
      {asmProgram({}, {"mov ax,_zz"}), "undefined symbol _zz"},
      {asmProgram({}, {"mov ax,[bx+si]"}), "unrecognised"},
      {asmProgram({}, {"mov ax,[bx+_x]"}), "unrecognised"},
      {asmProgram({}, {"mov ax,"}), "empty operand"},
      {asmProgram({"a", "A"}, {}), "already defined"},
      {asmProgram({"ReadInt"}, {}), "already defined"},
      {asmProgram({"DATA"}, {}), "reserved"},
      {asmProgram({"x"}, {"call _x"}), "call of a data label"},
      {asmProgram({"x"}, {"jz _x"}), "jz of a data label"},
      {asmProgram({}, {"mov ax,main"}), "code label"},
      {asmProgram({}, {"mov ax,offset main"}), "offset of something other than data"},
      {asmProgram({}, {"jmp _ReadInt"}), "jump to an external"},
      {asmProgram({}, {"call _Foo"}, "      extrn _Foo:proc\n"), "_Foo is not a public procedure"},
      {asmProgram({}, {"push 10"}) + "      nop\n", "text after end"},
      {"      .model small\n      .code\nmain proc\n      nop\nmain endp\n", "no end"},
      {"      .model large\n", "small model"},
      {"      .stack 100h\n", "before .model"},
      {"      .model small\n      .code\n_x sword ? \n", "outside the data segment"},
      {"      .model small\n      .data\n_x sword 5 dup (?)\n", "unrecognised data item"},
      {"      .model small\n      .data\n_x db 'a\tb'\n", "unprintable"},
      {"      .model small\n      .code\n      nop\n", "outside a procedure"},
      {"      .model small\n      .code\nthere:\n", "label outside a procedure"},
      {"      .model small\n      .bss\n", "unknown directive"},
      {"      .model small\n      .code\nmain proc\n      ret\nmain endp\n      end\n",
       "no start address"},
      // A label belongs to its procedure, as assemblers that scope labels have it.
      {"      .model small\n      .code\nmain proc\nhere: nop\nmain endp\nother proc\n"
       "      jmp here\nother endp\n      end main\n",
       "belongs to another procedure"},
      // Without .586 the assembler accepts 8086 instructions only, and short conditional jumps.
      {"      .model small\n      .code\nmain proc\n      push 10\nmain endp\n      end main\n",
       "nasm rejected"},
      {"      .model small\n      .code\nmain proc\n      jz far1\n" +
           [] {
             std::string s;
             for (int i = 0; i < 130; ++i) s += "      nop\n";
             return s;
           }() +
           "far1: ret\nmain endp\n      end main\n",
       "nasm rejected"},
  };
  for (const auto& row : rows) {
    h::Translation t = h::translate(row.text);
    h::Image img = h::assemble(t);
    EXPECT_FALSE(img.ok) << row.text;
    EXPECT_NE(img.error.find(row.why), std::string::npos) << img.error << "\n" << row.text;
  }
}

TEST(Harness, LinksFilesByTheirPublicNames) {
  std::string prog = asmProgram({}, {"call helper"}, "      extrn helper:proc\n");
  struct Row {
    std::string module, why;  // why empty: it links
  } rows[] = {
      {module("      public helper\nhelper proc\n      ret\nhelper endp\n"), ""},
      {module("helper proc\n      ret\nhelper endp\n"), "helper is not a public procedure"},
      {module("      public helper\n"), "only procedures of this file can be public"},
      {module("      public helper, _ReadInt\nhelper proc\n      ret\nhelper endp\n"
              "_ReadInt proc\n      ret\n_ReadInt endp\n"),
       "also public in helper.asm"},
      {module("      public helper\nhelper proc\n      ret\nhelper endp\nmain proc\nmain endp\n"),
       ""},  // its own main is its own
  };
  for (const auto& row : rows) {
    h::Translation t = h::translate(
        {{"", prog}, {"helper.asm", row.module}, {h::kRuntimeName, h::runtimeSource()}});
    if (row.why.empty()) {
      EXPECT_TRUE(t.ok) << t.error << "\n" << row.module;
      h::Image img = h::assemble(t);
      EXPECT_TRUE(img.ok) << img.error;
    } else {
      EXPECT_FALSE(t.ok) << row.module;
      EXPECT_NE(t.error.find(row.why), std::string::npos) << t.error;
    }
  }
  // A second start address.
  h::Translation t =
      h::translate({{"", prog},
                    {"helper.asm",
                     "      .model small\n      .code\n      public helper\nhelper proc\n"
                     "      ret\nhelper endp\n      end helper\n"},
                    {h::kRuntimeName, h::runtimeSource()}});
  EXPECT_NE(t.error.find("a second start address"), std::string::npos) << t.error;
}

TEST(Harness, TranslationKeepsEveryInstruction) {
  h::Translation t = h::translate(asmProgram(
      {"x"}, {"imul ax,_x,007", "push 10", "cmp _x,5", "setge al", "inc _x", "idiv _x"}));
  ASSERT_TRUE(t.ok) << t.error;
  for (const char* want :
       {"imul ax,word [$_x],007", "push word 10", "cmp word [$_x],5", "setge al", "inc word [$_x]",
        "idiv word [$_x]", "mov ds,ax", "cpu 586", "$_x: resw 1",
        // the module, with its private names kept apart
        "$_ReadInt:", "$_PrintInt:", "call $i16crt.crtGet", "cmp byte [$i16crt.crtEof],0",
        "mov dx,$i16crt.crtByte", "mov cx,[bp+4]", "mov byte [di],'-'", "jc short $i16crt.riNoMore",
        "$i16crt.msgEnd: db 'i16crt: no more input',13,10,0"})
    EXPECT_NE(t.nasm.find(want), std::string::npos) << want << "\n" << t.nasm;
  EXPECT_EQ(t.entry, "main");
  EXPECT_EQ(t.stackSize, 0x100u);
  EXPECT_EQ(t.variables, std::vector<std::string>{"_x"});
}

TEST(Harness, CarriageReturnsAreLineEnds) {
  std::string text = asmProgram({"x"}, std::vector<std::string>{"mov ax,3"} + kPrintAx);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Ran r = runAsm(crlf);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.output, "3\r\n");
}

std::uint16_t word(const std::vector<std::uint8_t>& b, size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(Harness, DosExecutableHasTheLayoutOfTheImage) {
  h::Image img = h::assemble(h::translate(asmProgram({"x", "y"}, kPrintAx)));
  ASSERT_TRUE(img.ok) << img.error;
  ASSERT_EQ(img.fixups.size(), 3u);  // the program's DS set-up and the module's two
  std::vector<std::uint8_t> exe = h::dosExecutable(img);
  ASSERT_GE(exe.size(), 32u);
  EXPECT_EQ(exe[0], 'M');
  EXPECT_EQ(exe[1], 'Z');
  size_t pages = word(exe, 4), lastPage = word(exe, 2);
  EXPECT_EQ((pages - 1) * 512 + (lastPage ? lastPage : 512), exe.size());
  size_t header = word(exe, 8) * 16u;
  size_t dataPara = (img.code.size() + 15) / 16;
  EXPECT_EQ(exe.size(), header + dataPara * 16 + img.data.size());
  EXPECT_EQ(word(exe, 20), img.entry);
  EXPECT_EQ(word(exe, 22), 0u);
  EXPECT_EQ(word(exe, 16), 0x100u);
  // The stack lies above the whole data segment, and the loader is asked for room for both.
  EXPECT_GE(word(exe, 14) * 16u, dataPara * 16 + img.dataSize);
  size_t loadModule = exe.size() - header;
  EXPECT_GE(loadModule + word(exe, 10) * 16u, word(exe, 14) * 16u + 0x100u);
  // One relocation per fixup; each names a word that holds the data segment's paragraph.
  ASSERT_EQ(word(exe, 6), img.fixups.size());
  size_t table = word(exe, 24);
  for (size_t k = 0; k < img.fixups.size(); ++k) {
    EXPECT_EQ(word(exe, table + 4 * k), img.fixups[k]);
    EXPECT_EQ(word(exe, table + 4 * k + 2), 0u);
    EXPECT_EQ(word(exe, header + img.fixups[k]), dataPara);
  }
  // The module's messages are in the data, after the code.
  std::string data(exe.begin() + long(header + dataPara * 16), exe.end());
  EXPECT_NE(data.find("i16crt: not a number\r\n"), std::string::npos);
}

TEST(Harness, JoinsTheFivePiecesInOrderAndNamesAMissingOne) {
  support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (int i = 4; i >= 0; --i) {  // written out of order on purpose
    std::ofstream(dir.path() + "/" + support::kFiles[i]) << "piece " << i << "\n";
  }
  std::string error;
  auto joined = h::joinPieces(dir.path(), error);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n");

  std::filesystem::remove(dir.path() + "/coda.cod");
  EXPECT_FALSE(h::joinPieces(dir.path(), error));
  EXPECT_NE(error.find("coda.cod"), std::string::npos) << error;
}

TEST(Harness, StreamInputPassesTheBytesOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "  12\n-5\x1a";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
  close(fds[1]);
  h::InputFn in = h::streamInput(fds[0]);
  char buf[64];
  std::string got;
  std::ptrdiff_t n;
  while ((n = in(buf, 3)) > 0) got.append(buf, size_t(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, std::string(text, sizeof text - 1));
  close(fds[0]);
  EXPECT_LT(h::streamInput(fds[0])(buf, 1), 0);  // a closed descriptor: the read fails
}

}  // namespace
