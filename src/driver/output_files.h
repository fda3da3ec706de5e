// The five output files, written under temporary names and put in place together.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/sink.h"

namespace i16c {

enum FileIndex { ARX, DATA, CODA, CODE, TELIK, FILE_COUNT };
inline constexpr const char* kFileNames[FILE_COUNT] = {"arx.cod", "kodikas.dat", "coda.cod",
                                                       "kodikas.cod", "telik.cod"};

// Each file is written beside its target under a temporary name; commit() renames all five into
// place, or, if any of them cannot be, leaves the targets as they were before. A failure never
// leaves a mix of two runs, nor any temporary.
class OutputFiles {
 public:
  // The calls that put files in place, so that a test can make one of them fail.
  struct Calls {
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
  };
  static const Calls kSystem;
  explicit OutputFiles(std::string dir, const Calls& calls = kSystem);
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles();  // removes whatever was not committed

  // The sink of file i, created under its temporary name. Throws Fatal when the target may not
  // be written or the temporary cannot be made.
  Sink& open(int i);
  void close(int i);
  void write(int i, std::string_view text);  // open, put, close
  // File i will hold about `bytes`: each time it is opened, that much room is set aside for it
  // on a file system whose writes are cheaper into room set aside (ext4 otherwise reserves
  // each block as it is written), and close() gives back what the file did not use; its spare,
  // which holds about half of it, gets half as much. Nothing is set aside where the file
  // system has less than 16 times as much free, so that what else the run writes there never
  // runs short for it.
  void expect(int i, std::uint64_t bytes);
  // Throws away what file i holds so far, its temporary removed; open(i) starts it again.
  void discard(int i);

  // One more temporary, beside file i: written and read back, never put in place, always
  // removed. Its sink may be written on another thread than the five files.
  Sink& openSpare(int i);
  void flushSpare();
  // Appends the spare's bytes from offset `from` to its end to file i, after what file i's
  // sink holds. Throws Fatal naming file i when they cannot be copied.
  void appendSpare(int i, std::uint64_t from);
  void dropSpare();
  // The call that copies within the kernel, so that a test can make it fail: as
  // copy_file_range(in, at, out, null, n, 0). Where it fails for want of support, the bytes
  // are read and written instead.
  using Copy = ssize_t (*)(int in, off_t* at, int out, std::size_t n);
  void copyWith(Copy copy) { copy_ = copy; }

  // Puts the five files in place. On a failure the earlier targets are back as they were and
  // Fatal names the file that could not be put in place.
  void commit();

 private:
  enum class Saved : unsigned char { None, Linked, Moved };
  std::string path(std::string_view name) const;
  std::string temporary(int i, int attempt, const char* suffix) const;
  // A new temporary beside file i, named in `name`: its descriptor. Throws Fatal naming file i.
  int create(int i, const char* suffix, int access, mode_t mode, std::string& name);
  void save(int i);
  void putBack(int replaced);

  std::string dir_;
  Calls calls_;
  int fds_[FILE_COUNT] = {-1, -1, -1, -1, -1};
  std::string temps_[FILE_COUNT];
  bool replacing_[FILE_COUNT] = {};  // the target exists: its mode is kept
  // While committing: the earlier target under a second name, a hard link where the file
  // system has them, else the target itself moved aside.
  std::string saved_[FILE_COUNT];
  Saved how_[FILE_COUNT] = {};
  std::unique_ptr<Sink> sinks_[FILE_COUNT];
  std::uint64_t appended_[FILE_COUNT] = {};  // bytes put to the file past its sink
  std::uint64_t expected_[FILE_COUNT] = {};  // the room to set aside as file i is opened
  Copy copy_;
  int spareFd_ = -1;
  std::string spareTemp_;
  std::unique_ptr<Sink> spareSink_;
};

}  // namespace i16c
