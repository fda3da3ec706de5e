// Putting the five files in place: when any one of the renames fails, the directory is left
// exactly as the earlier run left it, and nothing of the failed run stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/output_files.h"

namespace {

namespace fs = std::filesystem;
using i16c::FILE_COUNT;
using i16c::kFileNames;

// The target whose new file cannot be renamed into place; -1 for none. Only the renames of the
// new files fail: those that put an earlier file back go through.
int failing = -1;
int renames = 0;  // of new files into place, failed or not

int renameFailingOne(const char* from, const char* to) {
  const std::string source = fs::path(from).filename().string();
  if (source.ends_with(".tmp")) {
    ++renames;
    if (failing >= 0 && fs::path(to).filename() == kFileNames[failing]) {
      errno = EIO;
      return -1;
    }
  }
  return std::rename(from, to);
}

int systemLink(const char* from, const char* to) {
  return ::link(from, to);
}
// A file system without hard links: the earlier files are moved aside instead.
int noLink(const char*, const char*) {
  errno = EPERM;
  return -1;
}
// Each case runs with hard links and, as on a file system without them, with the earlier files
// moved aside.
bool hardLinks = true;
const char* linking() {
  return hardLinks ? " (hard links)" : " (no hard links)";
}

using Contents = std::map<std::string, std::string>;  // name -> bytes

struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/i16c-commit-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp/i16c-commit-failed";
  }
  ~Dir() { fs::remove_all(path); }

  void put(const Contents& files) const {
    for (const auto& [name, bytes] : files) std::ofstream(path / name, std::ios::binary) << bytes;
  }
  // Everything in the directory, temporaries included, with its bytes.
  Contents read() const {
    Contents all;
    for (const auto& e : fs::directory_iterator(path)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all[e.path().filename().string()] = s.str();
    }
    return all;
  }
};

// An earlier run's files, each with bytes of its own.
Contents earlier(std::initializer_list<int> which) {
  Contents c;
  for (int i : which)
    c[kFileNames[i]] = std::string("earlier ") + kFileNames[i] + "\n" + std::string(i * 10, 'e');
  return c;
}

Contents newRun() {
  Contents c;
  for (int i = 0; i < FILE_COUNT; ++i)
    c[kFileNames[i]] = std::string("new ") + kFileNames[i] + "\n";
  return c;
}

// Writes the new run's five files and commits them, the rename of target `fail` failing.
// Returns the message of the failure, empty if the commit went through. `during` gets the
// directory as it is right after commit() returned or threw, before the files object is gone.
std::string commitNewRun(const Dir& dir, int fail, Contents* during = nullptr) {
  failing = fail;
  renames = 0;
  std::string message;
  {
    i16c::OutputFiles files(dir.path.string(), {renameFailingOne, hardLinks ? systemLink : noLink});
    const Contents next = newRun();
    for (int i = 0; i < FILE_COUNT; ++i) files.write(i, next.at(kFileNames[i]));
    try {
      files.commit();
    } catch (const i16c::Fatal& f) {
      EXPECT_EQ(f.status, 1);
      EXPECT_EQ(f.stream, i16c::Fatal::Stream::Err);
      message = f.text;
    }
    if (during) *during = dir.read();
  }
  failing = -1;
  return message;
}

std::string expectedMessage(int fail) {
  return std::string("i16c: cannot write ") + kFileNames[fail] + ": " + std::strerror(EIO) + "\n";
}

TEST(OutputFiles, CommitPutsAllFiveInPlaceAndLeavesNothingElse) {
  for (bool links : {true, false}) {
    hardLinks = links;
    for (bool before : {false, true}) {
      Dir dir;
      if (before) dir.put(earlier({0, 1, 2, 3, 4}));
      EXPECT_EQ(commitNewRun(dir, -1), "") << before << linking();
      EXPECT_EQ(renames, FILE_COUNT);
      EXPECT_EQ(dir.read(), newRun())
          << (before ? "over an earlier run" : "into an empty directory") << linking();
    }
  }
  hardLinks = true;
}

TEST(OutputFiles, AFailedRenameLeavesTheEarlierFiveByteForByte) {
  const Contents old = earlier({0, 1, 2, 3, 4});
  for (bool links : {true, false}) {
    hardLinks = links;
    for (int fail = 0; fail < FILE_COUNT; ++fail) {
      Dir dir;
      dir.put(old);
      Contents during;
      EXPECT_EQ(commitNewRun(dir, fail, &during), expectedMessage(fail)) << fail << linking();
      EXPECT_EQ(renames, fail + 1) << "the renames stop at the failed one" << linking();
      EXPECT_EQ(during, old) << "right after the failure of " << kFileNames[fail] << linking();
      EXPECT_EQ(dir.read(), old) << "after the failure of " << kFileNames[fail] << linking();
    }
  }
  hardLinks = true;
}

TEST(OutputFiles, AFailedRenameIntoAnEmptyDirectoryLeavesItEmpty) {
  for (int fail = 0; fail < FILE_COUNT; ++fail) {
    Dir dir;
    Contents during;
    EXPECT_EQ(commitNewRun(dir, fail, &during), expectedMessage(fail)) << fail;
    EXPECT_EQ(during, Contents{}) << "right after the failure of " << kFileNames[fail];
    EXPECT_EQ(dir.read(), Contents{}) << "after the failure of " << kFileNames[fail];
  }
}

// Some targets there before, some not: each one goes back to what it was, present or absent.
TEST(OutputFiles, AFailedRenameRestoresAPartialEarlierSet) {
  const Contents old = earlier({1, 3});
  for (bool links : {true, false}) {
    hardLinks = links;
    for (int fail = 0; fail < FILE_COUNT; ++fail) {
      Dir dir;
      dir.put(old);
      EXPECT_EQ(commitNewRun(dir, fail), expectedMessage(fail)) << fail << linking();
      EXPECT_EQ(dir.read(), old) << "after the failure of " << kFileNames[fail] << linking();
    }
  }
  hardLinks = true;
}

// The files object dropped without a commit, as when a later phase fails: the temporaries go.
TEST(OutputFiles, NoCommitLeavesTheEarlierFiles) {
  Dir dir;
  const Contents old = earlier({0, 1, 2, 3, 4});
  dir.put(old);
  {
    i16c::OutputFiles files(dir.path.string());
    files.write(i16c::ARX, "new arx\n");
    files.open(i16c::CODE).put("new code\n");
  }
  EXPECT_EQ(dir.read(), old);
}

// Room set aside for a file that turns out far smaller: its bytes and its size are what was
// written (by its sink, and copied from a spare), and the room it did not use is given back,
// whether the file is written once or thrown away and written again.
TEST(OutputFiles, RoomSetAsideAndNotUsedIsGivenBack) {
  const std::string head(300000, 'h'), tail = "copied from the spare\n";
  for (bool again : {false, true}) {
    for (bool spare : {false, true}) {
      Dir dir;
      {
        i16c::OutputFiles files(dir.path.string());
        files.expect(i16c::CODE, std::uint64_t{64} << 20);
        if (again) {
          files.open(i16c::CODE).put("thrown away\n");
          files.discard(i16c::CODE);
        }
        files.open(i16c::CODE).put(head);
        if (spare) {
          files.openSpare(i16c::CODE).put(tail);
          files.flushSpare();
          files.appendSpare(i16c::CODE, 0);
          files.dropSpare();
        }
        files.close(i16c::CODE);
        for (int i = 0; i < FILE_COUNT; ++i)
          if (i != i16c::CODE) files.write(i, "");
        files.commit();
      }
      const fs::path code = dir.path / kFileNames[i16c::CODE];
      EXPECT_EQ(dir.read().at(kFileNames[i16c::CODE]), spare ? head + tail : head)
          << again << spare;
      struct stat st;
      ASSERT_EQ(::stat(code.c_str(), &st), 0);
      EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 20) << again << spare;
    }
  }
}

}  // namespace
