#include "driver/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/fatal.h"

namespace i16c {

namespace {

constexpr std::uint64_t kStartWriteback = std::uint64_t{8} << 20;

int systemRename(const char* from, const char* to) {
  return std::rename(from, to);
}
int systemLink(const char* from, const char* to) {
  return ::link(from, to);
}

}  // namespace

const OutputFiles::Calls OutputFiles::kSystem = {systemRename, systemLink};

OutputFiles::OutputFiles(std::string dir, const Calls& calls)
    : dir_(std::move(dir)), calls_(calls) {}

OutputFiles::~OutputFiles() {
  putBack(0);
  for (int i = 0; i < FILE_COUNT; ++i) {
    sinks_[i].reset();
    if (fds_[i] >= 0) ::close(fds_[i]);
  }
}

std::string OutputFiles::path(std::string_view name) const {
  std::string p;
  if (dir_ != ".") {
    p = dir_;
    p += '/';
  }
  p += name;
  return p;
}

std::string OutputFiles::temporary(int i, int attempt, const char* suffix) const {
  std::string name = ".";
  name += kFileNames[i];
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(attempt);
  name += suffix;
  return path(name);
}

Sink& OutputFiles::open(int i) {
  const std::string target = path(kFileNames[i]);
  struct stat st;
  mode_t mode = 0666;
  if (::stat(target.c_str(), &st) == 0) {
    // "w" on an existing file keeps it, so it must be a file we may write.
    if (S_ISDIR(st.st_mode)) cannotWrite(kFileNames[i], EISDIR);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      cannotWrite(kFileNames[i], errno);
    mode = st.st_mode & 07777;
    replacing_[i] = true;
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary(i, attempt, ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) cannotWrite(kFileNames[i], errno);
    fds_[i] = fd;
    temps_[i] = std::move(temp);
    break;
  }
  if (replacing_[i]) ::fchmod(fds_[i], mode);
  sinks_[i] = std::make_unique<Sink>(fds_[i], kFileNames[i]);
  return *sinks_[i];
}

void OutputFiles::close(int i) {
  sinks_[i]->flush();
  const std::uint64_t size = sinks_[i]->written();
  sinks_[i].reset();
  int fd = fds_[i];
#ifdef __linux__
  // Renaming over an existing file makes the file system start writing the new one out
  // there and then; a large one is better started now, off the path to the end of the run.
  if (replacing_[i] && size >= kStartWriteback) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)size;
#endif
  fds_[i] = -1;
  if (::close(fd) != 0) cannotWrite(kFileNames[i], errno);
}

void OutputFiles::write(int i, std::string_view text) {
  open(i).put(text);
  close(i);
}

// Gives the earlier target of file i a second name, if there is one.
void OutputFiles::save(int i) {
  const std::string target = path(kFileNames[i]);
  for (int attempt = 0;; ++attempt) {
    std::string saved = temporary(i, attempt, ".old");
    if (calls_.link(target.c_str(), saved.c_str()) == 0) {
      how_[i] = Saved::Linked;
    } else if (errno == EEXIST && attempt < 100) {
      continue;
    } else if (errno == ENOENT) {
      return;  // no earlier target
    } else if (calls_.rename(target.c_str(), saved.c_str()) == 0) {
      how_[i] = Saved::Moved;  // no hard links here
    } else if (errno == ENOENT) {
      return;
    } else {
      cannotWrite(kFileNames[i], errno);
    }
    saved_[i] = std::move(saved);
    return;
  }
}

void OutputFiles::commit() {
  int replaced = 0;
  try {
    for (int i = 0; i < FILE_COUNT; ++i) save(i);
    for (; replaced < FILE_COUNT; ++replaced) {
      const int i = replaced;
      if (calls_.rename(temps_[i].c_str(), path(kFileNames[i]).c_str()) != 0)
        cannotWrite(kFileNames[i], errno);
      temps_[i].clear();
    }
  } catch (...) {
    putBack(replaced);
    throw;
  }
  for (int i = 0; i < FILE_COUNT; ++i) {
    if (how_[i] != Saved::None) ::unlink(saved_[i].c_str());
    how_[i] = Saved::None;
    saved_[i].clear();
  }
}

// After a failure: the first `replaced` targets are the new files; every target becomes what it
// was before, and every temporary goes.
void OutputFiles::putBack(int replaced) {
  for (int i = 0; i < FILE_COUNT; ++i) {
    if (i < replaced) {
      const std::string target = path(kFileNames[i]);
      if (how_[i] == Saved::None)
        ::unlink(target.c_str());
      else
        calls_.rename(saved_[i].c_str(), target.c_str());
    } else if (how_[i] == Saved::Linked) {
      ::unlink(saved_[i].c_str());
    } else if (how_[i] == Saved::Moved) {
      calls_.rename(saved_[i].c_str(), path(kFileNames[i]).c_str());
    }
    how_[i] = Saved::None;
    saved_[i].clear();
    if (!temps_[i].empty()) {
      ::unlink(temps_[i].c_str());
      temps_[i].clear();
    }
  }
}

}  // namespace i16c
