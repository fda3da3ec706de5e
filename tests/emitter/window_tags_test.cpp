// Which statement each line that leaves the peephole window belongs to, where the window's
// rules merge or drop instructions of two statements. Each row gives the instructions with the
// statement (tag) that emits them, "2: mov ax,_b", and the lines written with their tags,
// "push ax  #2". A line made of several instructions belongs to the last of them, whose work
// it completes; a line passed on unchanged keeps its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sink.h"
#include "emitter/emitter.h"

namespace {

struct Row {
  const char* what;
  std::vector<std::string> emitted;  // "TAG: opcode op1,op2"
  std::vector<std::string> written;  // "opcode op1,op2  #TAG"
};

// clang-format off
const Row kRows[] = {
    {"a store's reload in the next statement is dropped; the store stays the first's",
     {"1: mov _b,ax", "2: mov ax,_b", "2: push ax"},
     {"mov _b,ax  #1", "push ax  #2"}},
    {"the generator's b = a; print(b)",
     {"1: mov ax,_a", "1: mov _b,ax", "2: mov ax,_b", "2: push ax", "2: push 10"},
     {"mov ax,_a  #1", "mov _b,ax  #1", "push ax  #2", "push 10  #2"}},
    {"a store overwritten by the next statement's: only the second is written",
     {"1: mov _a,ax", "2: mov _a,5", "3: nop"},
     {"mov _a,5  #2", "nop  #3"}},
    {"a mov pair that no rule takes: the second moves down and keeps its tag",
     {"1: mov _a,ax", "2: mov ax,_c", "2: add ax,1", "2: mov _c,ax", "3: nop"},
     {"mov _a,ax  #1", "inc _c  #2", "nop  #3"}},
    {"push and pop of two statements become one mov, the pop's",
     {"1: push ax", "2: pop dx", "3: cwd"},
     {"mov dx,ax  #2", "cwd  #3"}},
    {"push and pop of one register vanish; the next line is its own",
     {"1: push ax", "2: pop ax", "3: nop"},
     {"nop  #3"}},
    {"load and add of one statement, store of the next: the add on memory is the store's",
     {"1: mov ax,_x", "1: add ax,2", "2: mov _x,ax", "3: nop"},
     {"add _x,2  #2", "nop  #3"}},
    {"inc made of three statements' instructions",
     {"1: mov ax,_x", "2: sub ax,1", "3: mov _x,ax", "4: nop"},
     {"dec _x  #3", "nop  #4"}},
    {"load, add and store that cannot merge: each line its own",
     {"1: mov ax,_x", "2: add ax,_y", "2: mov _x,ax", "3: nop"},
     {"mov ax,_x  #1", "add ax,_y  #2", "mov _x,ax  #2", "nop  #3"}},
    {"a pending mov and add settled by another statement's instruction",
     {"1: mov ax,_a", "1: sub ax,3", "2: cwd"},
     {"mov ax,_a  #1", "sub ax,3  #1", "cwd  #2"}},
    {"a pending push settled by the next statement's push",
     {"1: push ax", "2: push 10", "2: call _PrintInt"},
     {"push ax  #1", "push 10  #2", "call _PrintInt  #2"}},
    {"what is pending at the end is written unchanged, with its tags",
     {"4: mov ax,_a", "5: add ax,_b", "6: mov _c,ax"},
     {"mov ax,_a  #4", "add ax,_b  #5", "mov _c,ax  #6"}},
};
// clang-format on

// Runs the window over the row's instructions; returns the lines, each with its tag when
// `tagged`, and the plain text.
std::vector<std::string> run(const Row& row, bool tagged, std::string& text) {
  std::vector<std::uint32_t> tags;
  {
    i16c::Sink sink(&text);
    i16c::PeepWindow w(sink);
    w.reset();
    if (tagged) w.tagLines(&tags);
    for (const std::string& e : row.emitted) {
      const std::size_t colon = e.find(": ");
      w.tag(static_cast<std::uint32_t>(std::stoul(e.substr(0, colon))));
      std::string_view rest = std::string_view(e).substr(colon + 2);
      const std::size_t sp = rest.find(' ');
      const std::string_view opcode = rest.substr(0, sp);
      std::string_view ops[3];
      if (sp != std::string_view::npos) {
        rest = rest.substr(sp + 1);
        for (auto& op : ops) {
          const std::size_t comma = rest.find(',');
          op = rest.substr(0, comma);
          if (comma == std::string_view::npos) break;
          rest = rest.substr(comma + 1);
        }
      }
      w.emit(i16c::PeepWindow::Opcode(opcode), i16c::Field(ops[0]), i16c::Field(ops[1]),
             i16c::Field(ops[2]));
    }
    w.flush();
    sink.flush();
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at + 6, end - at - 6);  // after the indentation
    if (tagged) line += "  #" + (i < tags.size() ? std::to_string(tags[i]) : "none");
    lines.push_back(line);
    at = end + 1;
  }
  if (tagged) {
    EXPECT_EQ(tags.size(), lines.size()) << row.what;
  }
  return lines;
}

TEST(WindowTags, MergedAndDroppedLinesAcrossStatements) {
  for (const Row& row : kRows) {
    std::string text;
    EXPECT_EQ(run(row, true, text), row.written) << row.what;
  }
}

// Following the tags changes nothing that is written.
TEST(WindowTags, TheTextIsTheSameWithoutThem) {
  for (const Row& row : kRows) {
    std::string tagged, plain;
    run(row, true, tagged);
    run(row, false, plain);
    EXPECT_EQ(tagged, plain) << row.what;
  }
}

}  // namespace
