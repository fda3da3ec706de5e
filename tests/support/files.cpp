/*
 * Reads and writes whole files as raw bytes and keeps a test's scratch directory. The functions
 * tell of failure through their result, false or an empty string, and a TempDir through ok().
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace support {

bool readFile(const std::string& path, std::string& data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  // An empty file puts s, not f, into a failed state; the result is then still true with empty
  // data.
  s << f.rdbuf();
  data = s.str();
  return true;
}

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

TempDir::TempDir(const std::string& stem) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp fills in the X's in place, hence the writable buffer with its final NUL.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  // A test may have taken the write permission away from a directory inside.
  for (const auto& e : fs::recursive_directory_iterator(path_, ec))
    if (e.is_directory(ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string reachableCopy(const std::string& program, const TempDir& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path copy = fs::path(dir.path()) / fs::path(program).filename();
  // mkdtemp creates the directory with mode 0700, which shuts other users out. Each later step
  // runs only while ec is clear.
  fs::permissions(dir.path(), fs::perms(0755), ec);
  if (!ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(copy, fs::perms(0755), ec);
  return ec ? std::string() : copy.string();
}

}  // namespace support
