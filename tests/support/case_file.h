// The reader of case files. A case file is a sequence of sections, each begun by a line
// "=== NAME [FLAG...]" and holding the lines up to the next such line, line ends included.
// Two flags are the reader's own: "noeol" drops the section's final newline, "escaped" turns
// \xHH into that byte and \\ into one backslash (any other escape is an error); any other flag
// is kept for the caller to judge. Blank lines may come before the first section.
//
// A file may hold several runs: a line "=== run NAME" begins the next one, and the sections up
// to the next run line are that run's. Before the first run line a file of several runs holds
// at most a "note" about all of them. A file without run lines is one run with an empty name.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace support {

struct Section {
  std::string text;
  std::vector<std::string> flags;  // other than noeol and escaped
  int line = 0;                    // of its header, for messages
  bool has(const std::string& flag) const;
};

struct CaseRun {
  std::string name;
  int line = 0;
  std::map<std::string, Section> sections;
  bool has(const std::string& section) const { return sections.count(section) != 0; }
  // The section's text, or "" when it is left out.
  const std::string& text(const std::string& section) const;
};

struct CaseFile {
  std::string note;
  std::vector<CaseRun> runs;
};

// False, with the reason and its line in `error`, when the text breaks the rules above.
bool parseCaseFile(const std::string& text, CaseFile& file, std::string& error);

// The same, from a file.
bool readCaseFile(const std::string& path, CaseFile& file, std::string& error);

}  // namespace support
