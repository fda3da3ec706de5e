// Real DOS for the image: an MZ executable of it, and batches of such executables run in one
// DOSBox session by a small runner program (dosrun.asm) that redirects each one's standard
// handles to files and records how it ended.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "embedded.h"
#include "harness.h"

namespace i16c::harness {

namespace {

// Builds DOS executables from assembled images and runs batches of them under DOSBox.
// dosExecutable lays code, data and stack out on 16-byte paragraphs and writes the MZ header and
// relocation table that match. runDos sets up a temporary drive with the assembled runner, a job
// table and numbered files for each job, then starts DOSBox once for the whole batch. The job's
// index is what ties everything together: it gives the record in JOBS.BIN, the number in the file
// names and the four-byte record in RESULT.BIN. The results are copied into memory before the
// temporary directory goes away.
void put16(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

std::uint32_t paragraphs(std::uint32_t bytes) {
  return (bytes + 15) / 16;
}

// A failed open leaves the stream in a failed state, so the single check at the end covers opening
// as well as writing.
bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  return bool(out);
}

// A file that cannot be opened yields an empty string, the same as an empty file; runDos then sees
// a missing RESULT.BIN as no finished jobs.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The configuration: no sound, no devices, as fast as the host allows, and the runner started
// from the mounted directory.
std::string dosboxConfig(const std::string& drive) {
  // The autoexec lines run in order, and the closing exit ends the session once the runner
  // returns. The mounted path is quoted so that spaces in it do not split it.
  return "[sdl]\nfullscreen=false\noutput=surface\n"
         "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
         "[render]\nframeskip=10\n"
         "[cpu]\ncore=dynamic\ncycles=max\n"
         "[mixer]\nnosound=true\n"
         "[midi]\nmpu401=none\nmididevice=none\n"
         "[sblaster]\nsbtype=none\n"
         "[gus]\ngus=false\n"
         "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         "[joystick]\njoysticktype=none\n"
         "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
         "[dos]\nxms=false\nems=false\numb=false\n"
         "[ipx]\nipx=false\n"
         "[autoexec]\nmount c \"" +
         drive + "\"\nc:\nDOSRUN.COM\nexit\n";
}

std::string tail(const std::string& log) {
  return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

}  // namespace

std::vector<std::uint8_t> dosExecutable(const Image& image) {
  const std::uint32_t dataPara = paragraphs(std::uint32_t(image.code.size()));
  const std::uint32_t stackPara = dataPara + paragraphs(image.dataSize);
  // Only the initialised data is stored in the file. With 100 bytes of code, dataPara is 7 and the
  // data starts at 112; 6 initialised bytes make loadSize 118.
  const std::uint32_t loadSize = dataPara * 16 + std::uint32_t(image.data.size());
  const std::uint32_t memEnd = stackPara * 16 + image.stackSize;
  const std::uint32_t headerParas = paragraphs(28 + 4 * std::uint32_t(image.fixups.size()));
  const std::uint32_t fileSize = headerParas * 16 + loadSize;

  std::vector<std::uint8_t> exe(headerParas * 16, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  // The size is given as 512-byte pages plus the bytes used in the last one, where 0 means a full
  // page: 1024 bytes give 0 and 2, 1030 give 6 and 3.
  put16(exe, 2, fileSize % 512);
  put16(exe, 4, (fileSize + 511) / 512);
  put16(exe, 6, std::uint32_t(image.fixups.size()));
  put16(exe, 8, headerParas);
  put16(exe, 10, paragraphs(memEnd - loadSize));  // the uninitialised data and the stack
  put16(exe, 12, 0xFFFF);
  // SS, like CS below, is relative to the segment where DOS loads the program. SP starts at the
  // stack's size, so the stack grows down towards the data.
  put16(exe, 14, stackPara);
  put16(exe, 16, image.stackSize);
  put16(exe, 20, image.entry);
  put16(exe, 22, 0);  // CS: the code is first
  // The relocation table follows the 28 header bytes directly, four bytes to an entry.
  put16(exe, 24, 28);
  for (size_t k = 0; k < image.fixups.size(); ++k) {
    put16(exe, 28 + 4 * k, image.fixups[k]);  // offset in the code segment, which is at 0
    put16(exe, 30 + 4 * k, 0);
  }
  // Each fixup holds the data segment's number as if the program were loaded at segment 0; DOS
  // adds the real load segment to it through the relocation entries.
  std::vector<std::uint8_t> code = fixedCode(image, static_cast<std::uint16_t>(dataPara));
  // Padding to a whole paragraph puts the data exactly where dataPara says it begins.
  code.resize(dataPara * 16, 0);
  exe.insert(exe.end(), code.begin(), code.end());
  exe.insert(exe.end(), image.data.begin(), image.data.end());
  return exe;
}

// Every early return leaves ok false with error set. After a failure in the session itself, the
// results read up to then stay in the batch.
DosBatch runDos(const std::vector<DosJob>& jobs, int timeoutSeconds) {
  DosBatch batch;
  if (jobs.size() > 9999) {
    batch.error = "at most 9999 programs in one batch";
    return batch;
  }
  if (!findOnPath("dosbox")) {
    batch.error = "dosbox not found on PATH; install it with: apt-get install dosbox";
    return batch;
  }
  if (!findOnPath("nasm")) {
    batch.error = "nasm not found on PATH; install it with: apt-get install nasm";
    return batch;
  }
  TempDir dir;
  if (!dir.ok()) {
    batch.error = "cannot create a temporary directory";
    return batch;
  }
  const std::string home = dir.path() + "/home", drive = dir.path() + "/c";
  std::filesystem::create_directory(home);
  std::filesystem::create_directory(drive);

  std::string runnerSrc = dir.path() + "/dosrun.asm";
  if (!writeFile(runnerSrc, dosRunnerSource().data(), dosRunnerSource().size())) {
    batch.error = "cannot write " + runnerSrc;
    return batch;
  }
  ProcessResult nasm =
      runProcess({"nasm", "-f", "bin", "-o", drive + "/DOSRUN.COM", runnerSrc}, "", "");
  if (nasm.status != 0) {
    batch.error = "nasm rejected the DOS runner:\n" + nasm.err;
    return batch;
  }

  std::vector<std::uint8_t> table;
  for (size_t k = 0; k < jobs.size(); ++k) {
    std::string n = std::to_string(k + 1);
    std::string names[4] = {"P" + n + ".EXE", "I" + n + ".TXT", "O" + n + ".TXT", "E" + n + ".TXT"};
    // Four zero-padded names of 16 bytes each. The longest, such as P9999.EXE, takes 9 bytes, so
    // the last byte of the fourth field is free for the read-only flag.
    std::uint8_t record[64] = {};
    for (int i = 0; i < 4; ++i) std::memcpy(record + 16 * i, names[i].data(), names[i].size());
    record[63] = jobs[k].readOnlyOutput ? 1 : 0;
    table.insert(table.end(), record, record + 64);
    bool ok = writeFile(drive + "/" + names[0], jobs[k].exe.data(), jobs[k].exe.size()) &&
              writeFile(drive + "/" + names[1], jobs[k].input.data(), jobs[k].input.size());
    // A file opened for reading has to exist beforehand, so an empty one is made.
    if (ok && jobs[k].readOnlyOutput) ok = writeFile(drive + "/" + names[2], "", 0);
    if (!ok) {
      batch.error = "cannot write the files of job " + n;
      return batch;
    }
  }
  std::string conf = dir.path() + "/dosbox.conf";
  std::string confText = dosboxConfig(drive);
  if (!writeFile(drive + "/JOBS.BIN", table.data(), table.size()) ||
      !writeFile(conf, confText.data(), confText.size())) {
    batch.error = "cannot write the DOSBox files";
    return batch;
  }

  // HOME is ours, so DOSBox reads and writes no configuration of the user's; no display, no
  // sound.
  ProcessResult box = runProcess({"dosbox", "-conf", conf, "-exit"}, dir.path(), "",
                                 {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                  "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                                 timeoutSeconds);
  if (box.timedOut) {
    batch.error = "DOSBox did not finish within " + std::to_string(timeoutSeconds) +
                  " seconds; its output:\n" + tail(box.out + box.err);
    return batch;
  }
  std::string results = readFile(drive + "/RESULT.BIN");
  batch.results.resize(jobs.size());
  // Each record is four bytes, and only complete ones are read: 7 bytes give job 1 alone. Jobs not
  // reached keep ran false and status -1.
  for (size_t k = 0; k < jobs.size() && 4 * k + 3 < results.size(); ++k) {
    const char* r = results.data() + 4 * k;
    DosResult& d = batch.results[k];
    if (r[3] != '!') break;
    std::string n = std::to_string(k + 1);
    // The cast matters where char is signed: a byte of FFh would otherwise compare as -1 and never
    // equal 0xFF. When the job did not start, the status byte holds the error number reported
    // below.
    d.ran = static_cast<std::uint8_t>(r[1]) != 0xFF;
    d.status = static_cast<std::uint8_t>(r[0]);
    d.divideFault = r[2] == 1;
    d.out = readFile(drive + "/O" + n + ".TXT");
    d.err = readFile(drive + "/E" + n + ".TXT");
    if (!d.ran) {
      batch.error = "DOS could not start job " + n + " (error " + std::to_string(d.status) + ")";
      return batch;
    }
  }
  size_t finished = results.size() / 4;
  // A nonzero DOSBox status fails the batch even if every job has a record. With 3 jobs and 8
  // bytes of results, finished is 2 and the message says 2 of 3.
  if (box.status != 0 || finished < jobs.size()) {
    batch.error = "DOSBox ended (status " + std::to_string(box.status) + ") after " +
                  std::to_string(std::min(finished, jobs.size())) + " of " +
                  std::to_string(jobs.size()) + " programs; its output:\n" +
                  tail(box.out + box.err);
    return batch;
  }
  batch.ok = true;
  return batch;
}

}  // namespace i16c::harness
