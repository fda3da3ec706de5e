#include "driver/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/fatal.h"

namespace i16c {

namespace {

constexpr std::uint64_t kStartWriteback = std::uint64_t{8} << 20;
#ifdef __linux__
constexpr decltype(statfs::f_type) kExt4 = 0xEF53;
#endif

int systemRename(const char* from, const char* to) {
  return std::rename(from, to);
}
int systemLink(const char* from, const char* to) {
  return ::link(from, to);
}

// Elsewhere than on Linux this fails with ENOSYS, which appendSpare() takes as the sign to read
// and write the bytes itself.
ssize_t systemCopy(int in, off_t* at, int out, std::size_t n) {
#ifdef __linux__
  return ::copy_file_range(in, at, out, nullptr, n, 0);
#else
  (void)in, (void)at, (void)out, (void)n;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

const OutputFiles::Calls OutputFiles::kSystem = {systemRename, systemLink};

OutputFiles::OutputFiles(std::string dir, const Calls& calls)
    : dir_(std::move(dir)), calls_(calls), copy_(systemCopy) {}

// putBack(0) counts no target as replaced, so it only removes temporaries still named; after a
// successful commit() there are none.
OutputFiles::~OutputFiles() {
  dropSpare();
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

// With directory "out", process 1234 and attempt 0, file ARX gives "out/.arx.cod.1234.0.tmp".
// Staying in the target's directory matters because rename and link do not work across file
// systems.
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

// O_EXCL refuses a name that already exists, and the next attempt number is tried, up to 100.
// `name` is set only once the file is made, so cleanup never unlinks a file that was not created
// here.
int OutputFiles::create(int i, const char* suffix, int access, mode_t mode, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary(i, attempt, suffix);
    const int fd = ::open(temp.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) cannotWrite(kFileNames[i], errno);
    name = std::move(temp);
    return fd;
  }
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
  fds_[i] = create(i, ".tmp", O_WRONLY, 0666, temps_[i]);
  if (replacing_[i]) ::fchmod(fds_[i], mode);
#ifdef __linux__
  // Past the end of the file, so that its size stays what has been written. A failure (or
  // part of the room had) only leaves the writes to reserve their blocks themselves.
  if (expected_[i] != 0)
    ::fallocate(fds_[i], FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expected_[i]));
#endif
  sinks_[i] = std::make_unique<Sink>(fds_[i], kFileNames[i]);
  sinks_[i]->writeInChunks();
  return *sinks_[i];
}

void OutputFiles::close(int i) {
  sinks_[i]->flush();
  const std::uint64_t size = sinks_[i]->written() + appended_[i];
  appended_[i] = 0;
  sinks_[i].reset();
  int fd = fds_[i];
  // Gives back the room set aside and not used; the file's size stays as it is. A failure
  // leaves only blocks past its end.
  if (expected_[i] != 0) {
    [[maybe_unused]] const int given = ::ftruncate(fd, static_cast<off_t>(size));
  }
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

void OutputFiles::discard(int i) {
  sinks_[i].reset();
  appended_[i] = 0;
  if (fds_[i] >= 0) ::close(fds_[i]);
  fds_[i] = -1;
  if (!temps_[i].empty()) ::unlink(temps_[i].c_str());
  temps_[i].clear();
}

Sink& OutputFiles::openSpare(int i) {
  dropSpare();
  spareFd_ = create(i, ".part", O_RDWR, 0600, spareTemp_);
#ifdef __linux__
  // Removed, never put in place: what it does not use goes with it.
  if (expected_[i] != 0)
    ::fallocate(spareFd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expected_[i] / 2));
#endif
  spareSink_ = std::make_unique<Sink>(spareFd_, kFileNames[i]);
  return *spareSink_;
}

// Must come before appendSpare(), which goes by the file's size and does not see bytes still in
// the sink.
void OutputFiles::flushSpare() {
  spareSink_->flush();
}

// Both loops share `at`: if the kernel copies 3000 bytes from offset 100 of a 5000-byte spare and
// then gives up, the second loop carries on at 3100. The bytes bypass file i's sink, which is
// therefore flushed first to keep the order.
void OutputFiles::appendSpare(int i, std::uint64_t from) {
  sinks_[i]->flush();
  struct stat st;
  if (::fstat(spareFd_, &st) != 0) cannotWrite(kFileNames[i], errno);
  const auto end = static_cast<std::uint64_t>(st.st_size);
  off_t at = static_cast<off_t>(from);
  const int to = fds_[i];
  // In the kernel where it can; a file system that cannot says so at once.
  while (static_cast<std::uint64_t>(at) < end) {
    const ssize_t n = copy_(spareFd_, &at, to, end - static_cast<std::uint64_t>(at));
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF || errno == EPERM)
      break;
    cannotWrite(kFileNames[i], errno);
  }
  std::unique_ptr<char[]> buf;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  while (static_cast<std::uint64_t>(at) < end) {
    if (!buf) buf.reset(new char[kBlock]);
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlock, end - static_cast<std::uint64_t>(at)));
    const ssize_t n = ::pread(spareFd_, buf.get(), want, at);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the size fstat gave sets no errno, so it is reported as EIO.
    if (n <= 0) cannotWrite(kFileNames[i], n < 0 ? errno : EIO);
    at += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) cannotWrite(kFileNames[i], w < 0 ? errno : EIO);
      done += w;
    }
  }
  // An offset past the end copies nothing; the unsigned difference would wrap.
  if (end > from) appended_[i] += end - from;
}

void OutputFiles::dropSpare() {
  spareSink_.reset();
  if (spareFd_ >= 0) ::close(spareFd_);
  spareFd_ = -1;
  if (!spareTemp_.empty()) ::unlink(spareTemp_.c_str());
  spareTemp_.clear();
}

void OutputFiles::write(int i, std::string_view text) {
  open(i).put(text);
  close(i);
}

void OutputFiles::expect(int i, std::uint64_t bytes) {
  expected_[i] = 0;
#ifdef __linux__
  struct statfs fs;
  if (::statfs(dir_.c_str(), &fs) != 0 || fs.f_type != kExt4) return;
  const auto room =
      static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
  if (bytes <= room / 16) expected_[i] = bytes;
#else
  (void)bytes;
#endif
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
    // Every earlier target gets its second name before the first rename, so a failure at any file
    // can still undo them all.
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
    // With `replaced` 2, files 0 and 1 are undone and the rest still have their old targets or
    // were moved aside. A linked target not yet replaced only loses its second name: renaming one
    // hard link onto another of the same file does nothing.
    if (i < replaced) {
      const std::string target = path(kFileNames[i]);
      // There was no earlier target, so undoing means removing the new file.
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
