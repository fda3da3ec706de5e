// Random programs: the compiled program on the emulator against the reference evaluator.
//   exec_random COMPILER [--seed S] [--count N] [--jobs J] [--show K]
// Program k of a run is generated from seed S + k, so any program can be shown again alone.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generator.h"
#include "harness.h"

namespace h = i16c::harness;
using i16c::ref::Outcome;

namespace {

std::string outputText(const std::vector<std::int16_t>& out) {
  std::string s;
  for (auto v : out) s += std::to_string(v) + "\n";
  return s;
}

std::string inputText(const std::vector<std::int64_t>& in) {
  std::string s;
  for (auto v : in) {
    if (!s.empty()) s += ' ';
    s += std::to_string(v);
  }
  return s;
}

const char* kindName(Outcome::Kind k) {
  switch (k) {
    case Outcome::Kind::Ok: return "exits normally";
    case Outcome::Kind::CompileError: return "is rejected by the compiler";
    case Outcome::Kind::DivideFault: return "divide fault";
    case Outcome::Kind::InputExhausted: return "input exhausted";
    case Outcome::Kind::Uninitialised: return "reads an unassigned variable";
  }
  return "?";
}

// Empty when the run agrees with the evaluator; otherwise the whole story.
std::string check(const std::string& compiler, std::uint64_t seed) {
  i16c::gen::Case c = i16c::gen::generate(seed);
  Outcome ref = i16c::ref::evaluate(c.source, c.input);
  std::ostringstream why;
  if (ref.kind != Outcome::Kind::Ok || ref.output != c.expected.output)
    why << "the generator's program does not evaluate as generated: evaluator says "
        << kindName(ref.kind) << " " << ref.detail << "\n";
  h::Execution ex = h::compileAndRun(compiler, c.source, c.input);
  std::string expected = outputText(ref.output);
  if (ex.stage != h::Execution::Stage::Run) {
    why << "did not run: " << ex.error << "\n" << ex.compileErr;
  } else if (ex.result.outcome != h::Outcome::Exited) {
    why << "run-time fault: " << h::outcomeName(ex.result.outcome) << ": " << ex.result.message
        << "\n";
  } else if (ex.output != expected) {
    why << "wrong output\n";
  } else if (ex.result.stackDepthAtExit != 0) {
    why << "stack not balanced at exit: " << ex.result.stackDepthAtExit << " bytes left\n";
  }
  if (why.str().empty()) return "";
  std::ostringstream s;
  s << "seed " << seed << ": " << why.str() << "---- source\n"
    << c.source << "---- input\n"
    << inputText(c.input) << "\n---- expected output\n"
    << expected << "---- actual output\n"
    << ex.output << "---- instructions (kodikas.cod)\n"
    << ex.instructions;
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMPILER [--seed S] [--count N] [--jobs J] [--show K]\n",
                 argv[0]);
    return 2;
  }
  std::string compiler = argv[1];
  std::uint64_t seed = 1, count = 2000;
  long show = -1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    unsigned long long v = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--seed")
      seed = v;
    else if (a == "--count")
      count = v;
    else if (a == "--jobs")
      jobs = unsigned(std::max(1ull, v));
    else if (a == "--show")
      show = long(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (!h::findOnPath("nasm")) {
    std::fprintf(stderr, "nasm not found; install with: apt-get install nasm libunicorn-dev\n");
    return 1;
  }
  if (show >= 0) {
    i16c::gen::Case c = i16c::gen::generate(std::uint64_t(show));
    Outcome ref = i16c::ref::evaluate(c.source, c.input);
    std::printf("%s---- input\n%s\n---- expected output\n%s", c.source.c_str(),
                inputText(c.input).c_str(), outputText(ref.output).c_str());
    std::string r = check(compiler, std::uint64_t(show));
    std::printf("%s\n", r.empty() ? "---- the emulator agrees" : r.c_str());
    return r.empty() ? 0 : 1;
  }

  std::atomic<std::uint64_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::uint64_t firstBad = UINT64_MAX, bad = 0;
  std::string firstReport;
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j)
    pool.emplace_back([&] {
      while (!stop) {
        std::uint64_t k = next++;
        if (k >= count) break;
        std::string r = check(compiler, seed + k);
        ++done;
        if (r.empty()) continue;
        std::lock_guard<std::mutex> lock(mu);
        ++bad;
        if (seed + k < firstBad) {
          firstBad = seed + k;
          firstReport = r;
        }
        if (bad >= 20) stop = true;  // enough to show; no need to finish a long run
      }
    });
  for (auto& t : pool) t.join();
  if (bad) {
    std::printf(
        "%llu of %llu programs disagree with the evaluator (seeds %llu..%llu); the first:\n%s",
        (unsigned long long)bad, (unsigned long long)done.load(), (unsigned long long)seed,
        (unsigned long long)(seed + count - 1), firstReport.c_str());
    std::printf("show it again with: %s %s --show %llu\n", argv[0], compiler.c_str(),
                (unsigned long long)firstBad);
    return 1;
  }
  std::printf("%llu random programs (seeds %llu..%llu): emulator and evaluator agree\n",
              (unsigned long long)count, (unsigned long long)seed,
              (unsigned long long)(seed + count - 1));
  return 0;
}
