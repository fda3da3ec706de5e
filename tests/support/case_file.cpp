/*
 * Parses the text of a case file in two passes. parseCaseFile first cuts the text into items, one
 * per header line with the body lines under it, then walks the items in order, decodes their
 * bodies and stores each in the run opened last. One pass would not do, because what may stand
 * before the first run line depends on whether such a line follows at all. The first problem found
 * ends the parse with false, and file may then be partly filled.
 */
#include "support/case_file.h"

#include <algorithm>
#include <sstream>

#include "support/files.h"

namespace support {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works from left to right and consumes an escaped backslash as a pair, so two backslashes
// followed by x41 give the four characters \x41 and not the letter A. On failure out keeps what
// was decoded so far, and the offset in error counts from 0 in the text before decoding.
bool unescape(const std::string& in, std::string& out, std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
    } else if (i + 1 < in.size() && in[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < in.size() && in[i + 1] == 'x' && hexDigit(in[i + 2]) >= 0 &&
               hexDigit(in[i + 3]) >= 0) {
      // For \x4a this is 4 * 16 + 10 = 74, the letter J. Three characters are skipped here and the
      // loop's own ++i skips the fourth.
      out += static_cast<char>(hexDigit(in[i + 2]) * 16 + hexDigit(in[i + 3]));
      i += 3;
    } else {
      error = "bad escape at byte " + std::to_string(i) + " of an escaped section";
      return false;
    }
  }
  return true;
}

}  // namespace

bool Section::has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

const std::string& CaseRun::text(const std::string& section) const {
  // Static, so that the returned reference outlives the call.
  static const std::string kNone;
  const auto it = sections.find(section);
  return it == sections.end() ? kNone : it->second.text;
}

bool parseCaseFile(const std::string& text, CaseFile& file, std::string& error) {
  file = CaseFile{};
  // First the headers with their bodies, in order; then the runs made of them.
  struct Item {
    std::string name, runName;  // runName set for a run line
    bool noeol = false, escaped = false;
    Section section;
  };
  std::vector<Item> items;
  auto at = [](int line) { return "line " + std::to_string(line) + ": "; };
  std::size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    // The newline stays part of the line, so bodies keep their line ends; a last line without one
    // is taken as it is.
    const std::string line =
        text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    pos = end == std::string::npos ? text.size() : end + 1;
    ++lineNo;
    if (line.rfind("=== ", 0) != 0) {
      // A run line takes no body: after it, as before the first header, only blank lines may come
      // until the next section.
      if (!items.empty() && items.back().runName.empty()) {
        items.back().section.text += line;
      } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
        error = at(lineNo) + "text outside a section";
        return false;
      }
      continue;
    }
    Item item;
    item.section.line = lineNo;
    std::istringstream words(line.substr(4));
    if (!(words >> item.name)) {
      error = at(lineNo) + "section header without a name";
      return false;
    }
    if (item.name == "run") {
      std::string extra;
      if (!(words >> item.runName) || (words >> extra)) {
        error = at(lineNo) + "a run line holds one name";
        return false;
      }
    } else {
      for (std::string flag; words >> flag;) {
        if (flag == "noeol")
          item.noeol = true;
        else if (flag == "escaped")
          item.escaped = true;
        else
          item.section.flags.push_back(flag);
      }
    }
    items.push_back(std::move(item));
  }

  const bool severalRuns =
      std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.runName.empty(); });
  // With no run line the one unnamed run exists from the start, so the check for a note before the
  // first run never applies to its sections.
  if (!severalRuns) file.runs.emplace_back();
  for (Item& item : items) {
    if (!item.runName.empty()) {
      for (const CaseRun& r : file.runs)
        if (r.name == item.runName) {
          error = at(item.section.line) + "run " + item.runName + " appears twice";
          return false;
        }
      file.runs.emplace_back();
      file.runs.back().name = item.runName;
      file.runs.back().line = item.section.line;
      continue;
    }
    std::string& body = item.section.text;
    // This comes before the decoding, so noeol drops only the newline that ends the line in the
    // file; one written as \x0a at the end of the body stays.
    if (item.noeol && !body.empty() && body.back() == '\n') body.pop_back();
    if (item.escaped) {
      std::string decoded;
      if (!unescape(body, decoded, error)) {
        error = at(item.section.line) + "section " + item.name + ": " + error;
        return false;
      }
      body = std::move(decoded);
    }
    if (file.runs.empty()) {
      if (item.name != "note" || !file.note.empty()) {
        error = at(item.section.line) + "before the first run only one note may stand";
        return false;
      }
      file.note = body;
      continue;
    }
    CaseRun& run = file.runs.back();
    if (run.has(item.name)) {
      error = at(item.section.line) + "section " + item.name + " appears twice";
      return false;
    }
    run.sections[item.name] = std::move(item.section);
  }
  return true;
}

bool readCaseFile(const std::string& path, CaseFile& file, std::string& error) {
  std::string text;
  if (!readFile(path, text)) {
    error = "cannot read the file";
    return false;
  }
  return parseCaseFile(text, file, error);
}

}  // namespace support
