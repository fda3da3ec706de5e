// Runs the fuzz target's checks over files without fuzzing: golden case files (their source
// section), seed inputs and the inputs of crashes found earlier. Arguments are files or
// directories, searched recursively.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
          files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      std::cerr << "no such file or directory: " << p << "\n";
      return 1;
    }
  }
  std::size_t runs = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (f.filename() == "README.md") continue;
    std::vector<std::pair<std::string, std::string>> inputs = {{"", text.str()}};
    if (f.extension() == ".case" && !fuzzseed::caseSources(text.str(), inputs)) {
      std::cerr << "not a case file: " << f << "\n";
      return 1;
    }
    for (const auto& [run, input] : inputs) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++runs;
    }
  }
  std::cout << runs << " inputs replayed, all checks held\n";
  return runs > 0 ? 0 : 1;
}
