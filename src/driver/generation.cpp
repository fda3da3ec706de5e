#include "driver/generation.h"

#include <system_error>

#include "codegen/codegen.h"
#include "emitter/emitter.h"

namespace i16c {

Generation::~Generation() {
  if (!thread_.joinable()) return;
  stop_ = true;
  queue_.abort();
  thread_.join();
}

void Generation::start() {
  try {
    thread_ = std::thread(&Generation::generate, this);
  } catch (const std::system_error&) {
  }
}

UnitSink* Generation::startWithParse() {
  fromQueue_ = true;
  start();
  if (thread_.joinable()) return &queue_;
  fromQueue_ = false;
  return nullptr;
}

void Generation::parsed(const AstNode* root) {
  root_ = root;
  queue_.close();
  if (!fromQueue_) start();
}

bool Generation::finish(Sink& out) {
  if (thread_.joinable())
    thread_.join();
  else
    generate();
  out.put(notes_);
  if (error_) std::rethrow_exception(error_);
  return dataSize_ > 0;
}

void Generation::generate() {
  try {
    Sink notes(&notes_);
    Sink& dataOut = files_.open(DATA);
    Sink& codeOut = files_.open(CODE);
    dataOut.stopWhen(&stop_);
    codeOut.stopWhen(&stop_);
    PeepWindow window(codeOut);
    window.reset();
    window.tagLines(lines_);
    const bool tag = lines_ != nullptr;
    if (fromQueue_) {
      CodeGenerator gen(window, dataOut, notes, tag);
      while (const AstNode* unit = queue_.next()) gen.generate(unit);
      if (queue_.aborted()) return;
    } else {
      genProgram(root_, window, dataOut, notes, tag);
    }
    window.flush();
    dataSize_ = dataOut.written();
    files_.close(CODE);
    files_.close(DATA);
    notes.flush();
  } catch (...) {
    error_ = std::current_exception();
  }
}

}  // namespace i16c
