// Random programs: the compiled program on the emulator, or under DOSBox with --dos, against the
// reference evaluator.
//   exec_random COMPILER [--seed S] [--count N] [--jobs J] [--show K] [--dos]
// Program k of a run is generated from seed S + k, so any program can be shown again alone.
// Under DOSBox the programs are built on J threads and run in up to J DOSBox sessions at once.
#include <algorithm>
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

// What the run-time module prints: each value and CR LF.
std::string outputText(const std::vector<std::int16_t>& out) {
  std::string s;
  for (auto v : out) s += std::to_string(v) + "\r\n";
  return s;
}

// Puts one space between values and nothing after the last, so {3, -5} gives "3 -5" and an empty
// list gives "". An empty s marks the first value, since to_string gives at least one character.
// The text is for display; the runs themselves take the number list or h::listText.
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
  // Reached for a value outside the listed kinds; the switch has no default.
  return "?";
}

// One generated program and what the evaluator says it prints.
struct Prepared {
  i16c::gen::Case c;
  // Comes from the evaluator, not from the generator's own run, and uses CR LF so that it compares
  // byte for byte with what a program prints.
  std::string expected;
  std::string problem;  // the generator's program does not evaluate as generated
};

// Evaluates the source text afresh and compares the result with the generator's own run of its
// tree. A mismatch does not stop the work: it goes into problem, and the callers report the seed
// even if the compiled program matches the evaluator.
Prepared prepare(std::uint64_t seed) {
  Prepared p;
  p.c = i16c::gen::generate(seed);
  Outcome ref = i16c::ref::evaluate(p.c.source, p.c.input);
  if (ref.kind != Outcome::Kind::Ok || ref.output != p.c.expected.output)
    p.problem = std::string(
                    "the generator's program does not evaluate as generated: evaluator "
                    "says ") +
                kindName(ref.kind) + " " + ref.detail + "\n";
  p.expected = outputText(ref.output);
  return p;
}

std::string report(std::uint64_t seed, const Prepared& p, const std::string& why,
                   const std::string& output, const std::string& instructions) {
  std::ostringstream s;
  s << "seed " << seed << ": " << p.problem << why << "---- source\n"
    << p.c.source << "---- input\n"
    << inputText(p.c.input) << "\n---- expected output\n"
    << p.expected << "---- actual output\n"
    << output << "---- instructions (kodikas.cod)\n"
    << instructions;
  return s.str();
}

// Empty when the run agrees with the evaluator; otherwise the whole story.
std::string check(const std::string& compiler, std::uint64_t seed) {
  // The tests run from the earliest failure to the latest, and the first that applies gives the
  // reason. A program that did not run has no outcome to judge, and one that faulted has no final
  // output worth comparing.
  Prepared p = prepare(seed);
  h::Execution ex = h::compileAndRun(compiler, p.c.source, p.c.input);
  std::ostringstream why;
  if (ex.stage != h::Execution::Stage::Run) {
    why << "did not run: " << ex.error << "\n" << ex.compileErr;
  } else if (ex.result.outcome != h::Outcome::Exited) {
    why << "run-time fault: " << h::outcomeName(ex.result.outcome) << ": " << ex.result.message
        << "\n";
  } else if (ex.result.exitCode != 0 || !ex.errors.empty()) {
    why << "exit status " << ex.result.exitCode << ": " << ex.errors << "\n";
  } else if (ex.output != p.expected) {
    why << "wrong output\n";
  } else if (ex.result.stackDepthAtExit != 0) {
    // Output and exit status can both be right while a push was left without its pop; one extra
    // word shows here as 2 bytes.
    why << "stack not balanced at exit: " << ex.result.stackDepthAtExit << " bytes left\n";
  }
  if (why.str().empty() && p.problem.empty()) return "";
  return report(seed, p, why.str(), ex.output, ex.instructions);
}

// Shared by the worker threads, which finish in no fixed order. Keeping the report of the lowest
// seed makes the choice independent of timing: if seed 17 fails first and seed 9 later, 9 replaces
// 17. The count is atomic because main reads it without the lock while workers still add to it.
struct Tally {
  std::mutex mu;
  std::uint64_t firstBad = UINT64_MAX;
  std::atomic<std::uint64_t> bad{0};
  std::string firstReport;
  void add(std::uint64_t seed, std::string r) {
    std::lock_guard<std::mutex> lock(mu);
    ++bad;
    if (seed < firstBad) {
      firstBad = seed;
      firstReport = std::move(r);
    }
  }
};

// Runs f(0) .. f(n-1) on `jobs` threads.
template <class F>
void parallel(std::uint64_t n, unsigned jobs, F f) {
  // Each fetch hands out a different index, so a slow item holds up one thread and not the rest.
  // Each thread stops at its first index of n or more. An exception must not leave f, because it
  // would end the process.
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j)
    pool.emplace_back([&] {
      for (std::uint64_t k; (k = next++) < n;) f(k);
    });
  for (auto& t : pool) t.join();
}

// Builds every program, runs them in DOSBox batches and compares. False when DOSBox itself
// failed.
bool checkUnderDos(const std::string& compiler, std::uint64_t seed, std::uint64_t count,
                   unsigned jobs, Tally& tally) {
  // Sized before the threads start, so slot k is written by the one worker that holds k and needs
  // no lock.
  std::vector<Prepared> prepared(count);
  std::vector<h::Execution> built(count);
  std::vector<h::DosJob> dosJobs(count);
  parallel(count, jobs, [&](std::uint64_t k) {
    prepared[k] = prepare(seed + k);
    built[k] = h::compileOnly(compiler, prepared[k].c.source);
    if (built[k].stage == h::Execution::Stage::Run) {
      dosJobs[k].exe = h::dosExecutable(built[k].image);
      dosJobs[k].input = h::listText(prepared[k].c.input);
    }
  });
  std::vector<size_t> runnable;
  // Builds that failed are tallied at once and stay out of the batches; the rest are kept by
  // index, which still gives the seed as seed + k.
  for (std::uint64_t k = 0; k < count; ++k) {
    if (built[k].stage == h::Execution::Stage::Run)
      runnable.push_back(k);
    else
      tally.add(seed + k, report(seed + k, prepared[k],
                                 "did not build: " + built[k].error + "\n" + built[k].compileErr,
                                 "", built[k].instructions));
  }
  // A few sessions side by side; each one's start-up is paid once for many programs.
  const unsigned sessions =
      unsigned(std::max<size_t>(1, std::min<size_t>({jobs, 4, (runnable.size() + 99) / 100})));
  // The session count is one per 100 runnable programs, rounded up, but at most 4 or jobs, and at
  // least 1. With 8 jobs, 150 programs give 2 sessions and 2000 give 4. Each session writes its
  // own failure slot.
  std::vector<std::string> failures(sessions);
  parallel(sessions, sessions, [&](std::uint64_t s) {
    std::vector<h::DosJob> batch;
    std::vector<size_t> which;
    // Deals the programs out in strides: with 4 sessions and 10 programs, session 1 takes
    // positions 1, 5 and 9. No position falls to two sessions, so moving the executable out of
    // dosJobs needs no lock.
    for (size_t i = s; i < runnable.size(); i += sessions) {
      batch.push_back(std::move(dosJobs[runnable[i]]));
      which.push_back(runnable[i]);
    }
    h::DosBatch b = h::runDos(batch, 240);
    if (!b.ok) {
      // A failed batch has no results to compare, so its programs are not tallied; the caller
      // learns of it through the return value.
      failures[s] = b.error;
      return;
    }
    for (size_t i = 0; i < which.size(); ++i) {
      // Results are matched to the batch by position, and which leads from there back to the
      // program and its seed.
      size_t k = which[i];
      const h::DosResult& r = b.results[i];
      std::string why;
      if (r.divideFault)
        why = "divide fault under DOS\n";
      else if (r.status != 0 || !r.err.empty())
        why = "exit status " + std::to_string(r.status) + ": " + r.err + "\n";
      else if (r.out != prepared[k].expected)
        why = "wrong output under DOS\n";
      if (!why.empty() || !prepared[k].problem.empty())
        tally.add(seed + k, report(seed + k, prepared[k], why, r.out, built[k].instructions));
    }
  });
  bool ok = true;
  for (const auto& f : failures)
    if (!f.empty()) {
      std::printf("DOSBox failed: %s\n", f.c_str());
      ok = false;
    }
  return ok;
}

}  // namespace

// Exit status 0 means agreement, 1 a disagreement, a missing tool or a DOSBox failure, and 2 a
// wrong command line.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s COMPILER [--seed S] [--count N] [--jobs J] [--show K] [--dos]\n",
                 argv[0]);
    return 2;
  }
  std::string compiler = argv[1];
  std::uint64_t seed = 1, count = 2000;
  // A negative value means that no single program was asked for.
  long show = -1;
  bool dos = false;
  // hardware_concurrency may return 0 when the number is unknown, and a pool of no threads would
  // do no work.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dos") {
      dos = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return 2;
    }
    // Text that is not a number reads as 0, which --jobs raises to 1.
    unsigned long long v = std::strtoull(argv[++i], nullptr, 10);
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
  if (dos && !h::findOnPath("dosbox")) {
    std::fprintf(stderr, "dosbox not found; install with: apt-get install dosbox\n");
    return 1;
  }
  const char* where = dos ? "DOSBox" : "the emulator";
  if (show >= 0) {
    Prepared p = prepare(std::uint64_t(show));
    std::printf("%s---- input\n%s\n---- expected output\n%s", p.c.source.c_str(),
                inputText(p.c.input).c_str(), p.expected.c_str());
    std::string r;
    if (dos) {
      Tally t;
      if (!checkUnderDos(compiler, std::uint64_t(show), 1, 1, t)) return 1;
      // Still empty if the program agreed, which is also what check returns for agreement.
      r = t.firstReport;
    } else {
      r = check(compiler, std::uint64_t(show));
    }
    std::printf("%s\n", r.empty() ? (std::string("---- ") + where + " agrees").c_str() : r.c_str());
    return r.empty() ? 0 : 1;
  }

  Tally tally;
  std::uint64_t done = count;
  if (dos) {
    if (!checkUnderDos(compiler, seed, count, jobs, tally)) return 1;
  } else {
    std::atomic<std::uint64_t> ran{0};
    std::atomic<bool> stop{false};
    parallel(count, jobs, [&](std::uint64_t k) {
      // After a stop the remaining indices are still drawn but skipped, while programs already
      // under way finish. The total can therefore pass 20, and done takes the number really
      // checked.
      if (stop) return;
      std::string r = check(compiler, seed + k);
      ++ran;
      if (r.empty()) return;
      tally.add(seed + k, r);
      if (tally.bad >= 20) stop = true;  // enough to show; no need to finish a long run
    });
    done = ran;
  }
  if (tally.bad) {
    std::printf(
        "%llu of %llu programs disagree with the evaluator on %s (seeds %llu..%llu); the "
        "first:\n%s",
        (unsigned long long)tally.bad.load(), (unsigned long long)done, where,
        (unsigned long long)seed, (unsigned long long)(seed + count - 1),
        tally.firstReport.c_str());
    std::printf("show it again with: %s %s --show %llu%s\n", argv[0], compiler.c_str(),
                (unsigned long long)tally.firstBad, dos ? " --dos" : "");
    return 1;
  }
  // Reached with no failures, so the early stop was not triggered and count is the number checked.
  std::printf("%llu random programs (seeds %llu..%llu): %s and evaluator agree\n",
              (unsigned long long)count, (unsigned long long)seed,
              (unsigned long long)(seed + count - 1), where);
  return 0;
}
