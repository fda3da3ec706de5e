// The nasm run: a flat binary of the code segment followed, from the next paragraph, by the
// initialised data; a map file gives the sections and the labels.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace i16c::harness {

namespace {

// `start` is the offset in the flat file and `vstart` the address that labels count from. `found`
// stays false in an entry that a lookup by operator[] creates, which tells a missing section from
// an empty one.
struct SectionInfo {
  std::uint32_t vstart = 0, start = 0, length = 0;
  bool found = false;
};

struct Map {
  std::map<std::string, SectionInfo> sections;
  std::map<std::string, std::map<std::string, std::uint32_t>> labels;  // section -> name -> virt
};

// Accepts only a string that is hex to its end: "1f" gives 31, "Vstart" fails. The test for empty
// is needed because strtoul stops at the terminator there too. On failure `v` keeps its value.
bool hex(const std::string& s, std::uint32_t& v) {
  char* end = nullptr;
  unsigned long x = std::strtoul(s.c_str(), &end, 16);
  if (s.empty() || *end) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

// The summary's "Vstart Start Stop Length Class Name" rows, then every section's
// "Real Virtual Name" rows; all values in hex.
Map readMap(const std::string& text) {
  Map m;
  std::istringstream in(text);
  std::string line, part, section;
  while (std::getline(in, line)) {
    // The two known headings must be tested before the general "-- " below, which would match them
    // as well and end the part.
    if (line.rfind("-- Sections (summary)", 0) == 0) {
      part = "summary";
      continue;
    }
    if (line.rfind("-- Symbols", 0) == 0) {
      part = "symbols";
      continue;
    }
    if (line.rfind("-- ", 0) == 0) {
      part.clear();
      continue;
    }
    std::istringstream row(line);
    if (part == "summary") {
      std::string vstart, start, stop, length, cls, name;
      SectionInfo s;
      // The column titles also have six words; they are dropped because "Vstart" is not hex.
      if (row >> vstart >> start >> stop >> length >> cls >> name && hex(vstart, s.vstart) &&
          hex(start, s.start) && hex(length, s.length)) {
        s.found = true;
        m.sections[name] = s;
      }
    } else if (part == "symbols") {
      // This heading starts with four dashes, so the "-- " test above lets it through. The prefix
      // is 13 characters long, and the section's name follows it.
      if (line.rfind("---- Section ", 0) == 0) {
        std::istringstream h(line.substr(13));
        h >> section;
        continue;
      }
      std::string real, virt, name;
      std::uint32_t v;
      if (row >> real >> virt >> name && hex(virt, v)) m.labels[section][name] = v;
    }
  }
  return m;
}

}  // namespace

// Each failure returns early with `error` set; `ok` is set only at the end, once all checks have
// passed.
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
    // The inner scope closes the stream, so the source is written out before nasm opens it.
    std::ofstream out(src, std::ios::binary);
    out << "[map all " << map << "]\n" << t.nasm;
    if (!out) {
      img.error = "cannot write " + src;
      return img;
    }
  }
  // Warnings count as errors here, so a program that nasm merely warns about is rejected too.
  ProcessResult p = runProcess({"nasm", "-f", "bin", "-w+error", "-o", bin, src}, "", "");
  if (p.status != 0) {
    img.error = "nasm rejected the program:\n" + p.err;
    return img;
  }
  std::ifstream b(bin, std::ios::binary);
  std::vector<std::uint8_t> flat((std::istreambuf_iterator<char>(b)),
                                 std::istreambuf_iterator<char>());
  std::ifstream mf(map, std::ios::binary);
  std::ostringstream ms;
  ms << mf.rdbuf();
  Map m = readMap(ms.str());
  // A missing section becomes an entry of zeros. The references stay valid, as inserting into a
  // std::map does not move its elements.
  const SectionInfo &text = m.sections[".text"], &dseg = m.sections["dseg"],
                    &dbss = m.sections["dbss"];
  // An empty section may be missing from the map.
  if (!text.found || text.start != 0 || text.length > flat.size() ||
      (dseg.found && (dseg.start % 16 || dseg.start + dseg.length > flat.size()))) {
    img.error = "nasm's map does not show the expected sections";
    return img;
  }
  // Exactly 0x10000 bytes still fit, the last one at offset 0xFFFF.
  if (text.length > 0x10000 || dbss.vstart + dbss.length > 0x10000) {
    img.error = "the code or the data does not fit in a 64 KiB segment";
    return img;
  }
  img.code.assign(flat.begin(), flat.begin() + text.length);
  img.data.assign(flat.begin() + dseg.start, flat.begin() + dseg.start + dseg.length);
  // dbss has no bytes in `data`, only room after it: with 6 bytes of dseg and a dbss of 10 at
  // address 6, the size is 16.
  img.dataSize = std::max(dseg.length, dbss.found ? dbss.vstart + dbss.length : 0);
  bool entryFound = false;
  for (const auto& [name, v] : m.labels[".text"]) {
    if (name == t.entry) {
      img.entry = static_cast<std::uint16_t>(v);
      entryFound = true;
    } else if (name.rfind("i16c.fixup.", 0) == 0) {
      // A fixup's label stands just after the word to be patched, so a label at 5 means the word
      // at 3. Below 2 the subtraction would wrap.
      if (v < 2) {
        img.error = "a fixup at the start of the code";
        return img;
      }
      img.fixups.push_back(static_cast<std::uint16_t>(v - 2));
    } else if (name.rfind("i16c.line.", 0) == 0) {
      img.lines.push_back({static_cast<std::uint16_t>(v), std::atoi(name.c_str() + 10)});
    } else if (name == "i16c.program.end") {
      img.programEnd = static_cast<std::uint16_t>(v);
    }
  }
  // The map yields labels by name, with "i16c.line.10" before "i16c.line.9"; programLine's binary
  // search needs them by offset.
  std::sort(img.lines.begin(), img.lines.end(),
            [](const CodeLine& a, const CodeLine& b) { return a.offset < b.offset; });
  if (!entryFound) {
    img.error = "the entry point " + t.entry + " is not in the code";
    return img;
  }
  // dbss is preferred over dseg, and a name in neither gets no entry.
  for (const std::string& var : t.variables) {
    auto it = m.labels["dbss"].find(var);
    auto jt = m.labels["dseg"].find(var);
    if (it != m.labels["dbss"].end())
      img.variables[var] = static_cast<std::uint16_t>(it->second);
    else if (jt != m.labels["dseg"].end())
      img.variables[var] = static_cast<std::uint16_t>(jt->second);
  }
  img.stackSize = t.stackSize;
  img.ok = true;
  return img;
}

// Works on a copy, so one image can be fixed for several segments. The low byte goes first: 0x1234
// is stored as 0x34, 0x12.
std::vector<std::uint8_t> fixedCode(const Image& image, std::uint16_t dataSegment) {
  std::vector<std::uint8_t> code = image.code;
  for (std::uint16_t at : image.fixups) {
    code[at] = static_cast<std::uint8_t>(dataSegment & 0xFF);
    code[at + 1u] = static_cast<std::uint8_t>(dataSegment >> 8);
  }
  return code;
}

}  // namespace i16c::harness

namespace i16c::harness {

// Finds the last line that starts at or before `offset`: with starts at 0, 5 and 9, offset 7
// belongs to the one at 5. The result is 0 before the first start and from programEnd on.
int programLine(const Image& image, std::uint16_t offset) {
  if (offset >= image.programEnd) return 0;
  auto it = std::upper_bound(image.lines.begin(), image.lines.end(), offset,
                             [](std::uint16_t o, const CodeLine& l) { return o < l.offset; });
  return it == image.lines.begin() ? 0 : std::prev(it)->line;
}

}  // namespace i16c::harness
