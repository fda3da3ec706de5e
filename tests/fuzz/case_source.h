// The source programs of a golden case file: one per run, named after the run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/case_file.h"

namespace fuzzseed {

// False when the text is not a case file.
inline bool caseSources(const std::string& text,
                        std::vector<std::pair<std::string, std::string>>& sources) {
  support::CaseFile file;
  std::string error;
  if (!support::parseCaseFile(text, file, error)) return false;
  sources.clear();
  for (const support::CaseRun& run : file.runs) sources.emplace_back(run.name, run.text("source"));
  return true;
}

}  // namespace fuzzseed
