// A sink that writes a file in whole chunks: whatever mix of puts fills it, the file holds
// exactly what was put, and after each flush everything put so far.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sink.h"

namespace {

using i16c::Sink;

// Flush adds no bytes; the other ops each append to the sink and to the expected text alike.
enum Op { Short, Char, Blanks, Room, Block, Long, Flush };

struct Mix {
  const char* name;
  // An op listed twice is drawn twice as often: {Char, Char, Char, Short} picks Char about three
  // times in four.
  std::vector<Op> ops;  // drawn from at random
  int steps;
};

std::string readAll(int fd) {
  std::string s;
  char buf[1 << 16];
  // Reading by explicit offset makes the result independent of where the writes left the
  // descriptor's position.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    // A read error ends the loop just as end of file does, so it shows up as a short result in the
    // caller's size check.
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

std::int64_t fileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

class SinkChunks : public ::testing::TestWithParam<Mix> {};

TEST_P(SinkChunks, FileHoldsWhatWasPut) {
  const Mix& mix = GetParam();
  char name[] = "/tmp/i16c-sink-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string expect;
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    // The fixed seed and wrapping unsigned arithmetic give the same steps on every run, so a
    // reported step number can be reproduced. The low bits of such a generator repeat quickly,
    // hence the shift before the remainder.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  {
    Sink sink(fd, "test");
    sink.writeInChunks();
    for (int step = 0; step < mix.steps; ++step) {
      const Op op = mix.ops[next(static_cast<unsigned>(mix.ops.size()))];
      const char c = static_cast<char>('a' + next(26));
      switch (op) {
        case Short: {
          const std::string s(1 + next(120), c);
          sink.put(s);
          expect += s;
          break;
        }
        case Char:
          sink.put(c);
          expect += c;
          break;
        case Blanks: {
          // May be 0, which must add nothing.
          const std::size_t n = next(300000);
          sink.blanks(n);
          expect.append(n, ' ');
          break;
        }
        case Room: {
          const std::size_t n = 1 + next(Sink::kRoom);
          char* p = sink.room(n);
          // Two alternating characters, "abab" for 'a', reveal bytes displaced by one, which a run
          // of one character would hide.
          for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(c + (i & 1));
          sink.advance(n);
          for (std::size_t i = 0; i < n; ++i) expect += static_cast<char>(c + (i & 1));
          break;
        }
        case Block: {
          const std::string s(1 + next(40000), c);
          sink.putBlock(s);
          expect += s;
          break;
        }
        case Long: {
          const std::string s(200000 + next(400000), c);
          sink.put(s);
          expect += s;
          break;
        }
        case Flush:
          sink.flush();
          // The file's size is compared only here, as between flushes the sink may still hold
          // bytes back.
          ASSERT_EQ(fileSize(fd), static_cast<std::int64_t>(expect.size())) << "step " << step;
          break;
      }
      // The count must include bytes not yet in the file, since no flush precedes this check.
      ASSERT_EQ(sink.written(), expect.size());
    }
    sink.flush();
  }
  const std::string got = readAll(fd);
  ::close(fd);
  ASSERT_EQ(got.size(), expect.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both very long strings.
  EXPECT_TRUE(got == expect);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, SinkChunks,
    ::testing::Values(Mix{"ShortLines", {Short}, 40000}, Mix{"Rooms", {Room, Short}, 3000},
                      Mix{"Chars", {Char, Char, Char, Short}, 300000},
                      Mix{"Blanks", {Blanks, Short, Room}, 400},
                      Mix{"Flushes", {Short, Room, Flush}, 20000},
                      Mix{"Blocks", {Short, Room, Block}, 5000},
                      Mix{"LongPuts", {Short, Long, Room}, 400},
                      Mix{"Everything", {Short, Char, Blanks, Room, Block, Long, Flush}, 3000}),
    [](const ::testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

}  // namespace
