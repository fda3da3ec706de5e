// Source text to printed output: compile, join, translate with the run-time module, assemble,
// run.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace i16c::harness {

namespace {

// Everything up to a runnable image; stage Run when it got there.
Execution build(const std::string& compiler, std::string_view source) {
  Execution ex;
  // The directory is deleted when this function returns, so everything wanted from the compiler's
  // files has to be read into ex before then.
  TempDir dir;
  if (!dir.ok()) {
    ex.error = "cannot create a temporary directory";
    return ex;
  }
  std::error_code ec;
  // The child starts inside the temporary directory, where a relative compiler path would no
  // longer resolve, so it is made absolute first.
  std::string exe = std::filesystem::absolute(compiler, ec).string();
  ProcessResult c = runProcess({exe}, dir.path(), source);
  ex.compileStatus = c.status;
  ex.compileOut = std::move(c.out);
  ex.compileErr = std::move(c.err);
  // A negative status takes its message from the error text; any other nonzero status is reported
  // by number, so a compiler killed by signal 11 shows as 139.
  if (c.status != 0) {
    ex.error =
        c.status < 0 ? ex.compileErr : "the compiler ended with status " + std::to_string(c.status);
    return ex;
  }
  // The stage moves forward before each step is tried, so an early return leaves it naming the
  // step that failed.
  ex.stage = Execution::Stage::Join;
  std::string why;
  auto joined = joinPieces(dir.path(), why);
  if (!joined) {
    ex.error = why;
    return ex;
  }
  ex.joined = std::move(*joined);
  {
    std::ifstream in(dir.path() + "/kodikas.cod", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    ex.instructions = s.str();
  }
  ex.stage = Execution::Stage::Translate;
  Translation t = translate(ex.joined);
  if (!t.ok) {
    ex.error = t.error;
    return ex;
  }
  ex.stage = Execution::Stage::Assemble;
  ex.image = assemble(t);
  if (!ex.image.ok) {
    ex.error = ex.image.error;
    return ex;
  }
  ex.stage = Execution::Stage::Run;
  return ex;
}

}  // namespace

Execution compileOnly(const std::string& compiler, std::string_view source) {
  return build(compiler, source);
}

Execution compileAndRun(const std::string& compiler, std::string_view source, const InputFn& input,
                        const OutputFn& output, const RunLimits& limits) {
  Execution ex = build(compiler, source);
  // The image is run only if the build got all the way; otherwise the caller gets the stage and
  // error set by build.
  if (ex.stage == Execution::Stage::Run) ex.result = run(ex.image, input, output, limits);
  return ex;
}

Execution compileAndRun(const std::string& compiler, std::string_view source,
                        const std::string& input, const RunLimits& limits) {
  std::string out, err;
  // The text is gathered in locals and moved in afterwards, because ex itself does not exist until
  // the call returns. Handle 1 goes to the output, any other handle to the errors.
  Execution ex = compileAndRun(
      compiler, source, textInput(input),
      [&out, &err](int handle, std::string_view s) {
        (handle == 1 ? out : err) += s;
        return true;
      },
      limits);
  ex.output = std::move(out);
  ex.errors = std::move(err);
  return ex;
}

Execution compileAndRun(const std::string& compiler, std::string_view source,
                        const std::vector<std::int64_t>& input, const RunLimits& limits) {
  return compileAndRun(compiler, source, listText(input), limits);
}

}  // namespace i16c::harness
