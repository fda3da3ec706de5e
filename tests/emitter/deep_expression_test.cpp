// A left-nested expression of 20,000 operators compiled on a 512 KiB stack: the walk over the
// tree must not recurse per level, whether the generator takes the statement from the parser or
// walks the whole tree after the parse (the ordered path). Its listing and dump go to /dev/null
// (hundreds of MB).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"

namespace {

namespace fs = std::filesystem;

struct Job {
  i16c::RunConfig cfg;
  int status = -1;
};

void* runCompile(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->status = i16c::run(job->cfg);
  return nullptr;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compiles `source` on a thread with a 512 KiB stack; returns kodikas.cod.
std::string compileOnSmallStack(const std::string& source, bool ordered) {
  char tmpl[] = "/tmp/i16c-deep-XXXXXX";
  const char* made = mkdtemp(tmpl);
  EXPECT_NE(made, nullptr);
  const fs::path dir(made ? made : "/tmp");
  const fs::path src = dir / "program.src";
  std::ofstream(src, std::ios::binary) << source;

  Job job;
  job.cfg.ordered = ordered;
  job.cfg.in = open(src.c_str(), O_RDONLY);
  job.cfg.out = open("/dev/null", O_WRONLY);
  job.cfg.err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const fs::path run = dir / "run";
  fs::create_directory(run);
  job.cfg.dir = run.string();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t t;
  EXPECT_EQ(pthread_create(&t, &attr, runCompile, &job), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  close(job.cfg.in);
  close(job.cfg.out);
  close(job.cfg.err);

  EXPECT_EQ(job.status, 0) << readFile(dir / "stderr");
  std::string code = readFile(run / "kodikas.cod");
  fs::remove_all(dir);
  return code;
}

constexpr int kTerms = 20000;

std::string chain(const std::string& term, const std::string& op) {
  std::string e = term;
  for (int i = 1; i < kTerms; ++i) e += " " + op + " " + term;
  return e;
}

const std::string kPrintTail =
    "      push ax\n      push 10\n      call _PrintInt\n      add sp,4\n";

TEST(DeepExpression, SumOfVariables) {
  // Every partial sum is pushed and popped back into ax; the window removes each pair.
  std::string want = "      mov ax,_a\n";
  for (int i = 1; i < kTerms; ++i) want += "      add ax,_a\n";
  want += kPrintTail;
  for (bool ordered : {false, true})
    EXPECT_EQ(compileOnSmallStack("{ int a; print(" + chain("a", "+") + "); }\n", ordered), want)
        << ordered;
}

TEST(DeepExpression, DifferenceOfConstantsFolds) {
  // 1 - 1 - ... - 1 folds step by step to 1 - 19999 = -19998.
  for (bool ordered : {false, true})
    EXPECT_EQ(compileOnSmallStack("{ print(" + chain("1", "-") + "); }\n", ordered),
              "      mov ax,-19998\n" + kPrintTail)
        << ordered;
}

}  // namespace
