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

}  // namespace support
