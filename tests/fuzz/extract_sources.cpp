// extract_sources OUTDIR CASE...: writes the source of each golden case to OUTDIR, one file
// per case, named after its area and name, as seeds for the fuzzer.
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
    std::string source;
    if (!in || !fuzzseed::caseSource(text.str(), source)) {
      std::cerr << "no source section in " << argv[i] << "\n";
      continue;
    }
    fs::path p(argv[i]);
    fs::path out = fs::path(argv[1]) / (p.parent_path().filename().string() + "_" + p.stem().string());
    std::ofstream(out, std::ios::binary) << source;
    ++written;
  }
  std::cout << written << " seeds from golden cases\n";
  return 0;
}
