// extract_sources OUTDIR CASE...: writes the source of each run of each golden case to OUTDIR,
// one file per run, named after its area, case and run, as seeds for the fuzzer.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "case_source.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: extract_sources OUTDIR CASE...\n";
    return 2;
  }
  namespace fs = std::filesystem;
  fs::create_directories(argv[1]);
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, std::string>> sources;
    if (!in || !fuzzseed::caseSources(text.str(), sources)) {
      std::cerr << "cannot read the case file " << argv[i] << "\n";
      continue;
    }
    fs::path p(argv[i]);
    for (const auto& [run, source] : sources) {
      std::string name = p.parent_path().filename().string() + "_" + p.stem().string();
      if (!run.empty()) name += "_" + run;
      std::ofstream(fs::path(argv[1]) / name, std::ios::binary) << source;
      ++written;
    }
  }
  std::cout << written << " seeds from golden cases\n";
  return 0;
}
