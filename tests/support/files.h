// Whole files in and out, and a scratch directory per test.
#pragma once

#include <string>

namespace support {

bool readFile(const std::string& path, std::string& data);
bool writeFile(const std::string& path, const std::string& data);

// A fresh directory under $TMPDIR (or /tmp); removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "i16c-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The user a test switches to when it runs as root and needs permissions to hold.
inline constexpr unsigned kNobody = 65534;

// A copy of `program` in `dir` that any user can run: the build tree may sit where nobody
// cannot reach it (a home directory, a private temporary directory). Empty on failure.
std::string reachableCopy(const std::string& program, const TempDir& dir);

}  // namespace support
