// Pulls the source program out of a golden case file (its "=== source" section), honouring
// the section flags "noeol" (drop the final newline) and "escaped" (\xHH and \\).
#pragma once

#include <string>

namespace fuzzseed {

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False when the text has no source section.
inline bool caseSource(const std::string& text, std::string& source) {
  bool inSource = false, found = false, noeol = false, escaped = false;
  std::string body;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("=== ", 0) == 0) {
      if (inSource) break;
      std::string header = line.substr(4);
      while (!header.empty() && (header.back() == '\n' || header.back() == ' ')) header.pop_back();
      if (header == "source" || header.rfind("source ", 0) == 0) {
        inSource = found = true;
        noeol = header.find(" noeol") != std::string::npos;
        escaped = header.find(" escaped") != std::string::npos;
      }
    } else if (inSource) {
      body += line;
    }
  }
  if (!found) return false;
  if (noeol && !body.empty() && body.back() == '\n') body.pop_back();
  if (!escaped) {
    source = body;
    return true;
  }
  source.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '\\') {
      source += '\\';
      ++i;
    } else if (body[i] == '\\' && i + 3 < body.size() && body[i + 1] == 'x' && hexValue(body[i + 2]) >= 0 &&
               hexValue(body[i + 3]) >= 0) {
      source += static_cast<char>(hexValue(body[i + 2]) * 16 + hexValue(body[i + 3]));
      i += 3;
    } else {
      source += body[i];
    }
  }
  return true;
}

}  // namespace fuzzseed
