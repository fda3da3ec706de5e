// The nasm run: a flat binary of the code segment plus a map file that gives the labels.
#include <fstream>
#include <sstream>

#include "harness.h"

namespace i16c::harness {

namespace {

// Reads "Real Virtual Name" rows of the map's sections, all values in hex.
void readMap(const std::string& map, Image& img, bool& entryFound, const std::string& entry) {
  std::istringstream in(map);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("---- Section ", 0) == 0) {
      std::istringstream h(line.substr(13));
      h >> section;
      continue;
    }
    std::istringstream row(line);
    std::string real, virt, name;
    if (!(row >> real >> virt >> name) || section.empty()) continue;
    char* end = nullptr;
    unsigned long v = std::strtoul(virt.c_str(), &end, 16);
    if (*end) continue;
    if (section == ".text" && name == entry) {
      img.entry = static_cast<std::uint16_t>(v);
      entryFound = true;
    } else if (section == "dseg") {
      img.data[name] = static_cast<std::uint16_t>(v);
    }
  }
}

}  // namespace

Image assemble(const Translation& t) {
  Image img;
  if (!t.ok) {
    img.error = t.error;
    return img;
  }
  if (!findOnPath("nasm")) {
    img.error = "nasm not found on PATH; install it with: apt-get install nasm";
    return img;
  }
  TempDir dir;
  if (!dir.ok()) {
    img.error = "cannot create a temporary directory";
    return img;
  }
  std::string src = dir.path() + "/prog.asm", bin = dir.path() + "/prog.bin",
              map = dir.path() + "/prog.map";
  {
    std::ofstream out(src, std::ios::binary);
    out << "[map symbols " << map << "]\n" << t.nasm;
    if (!out) {
      img.error = "cannot write " + src;
      return img;
    }
  }
  ProcessResult p = runProcess({"nasm", "-f", "bin", "-w+error", "-o", bin, src}, "", "");
  if (p.status != 0) {
    img.error = "nasm rejected the program:\n" + p.err;
    return img;
  }
  std::ifstream b(bin, std::ios::binary);
  img.code.assign(std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
  if (img.code.size() > kStubBase) {
    img.error = "the code does not fit below the external routines";
    return img;
  }
  std::ifstream m(map, std::ios::binary);
  std::ostringstream ms;
  ms << m.rdbuf();
  bool entryFound = false;
  readMap(ms.str(), img, entryFound, t.entry);
  if (!entryFound) {
    img.error = "the entry point " + t.entry + " is not in the code";
    return img;
  }
  img.stackSize = t.stackSize;
  img.externs = t.externs;
  img.ok = true;
  return img;
}

}  // namespace i16c::harness
