// Showing bytes in failure reports.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// Printable ASCII as is, a backslash doubled, any other byte as \xHH; cut after `limit` bytes.
std::string visible(const std::string& s, std::size_t limit = 200);

// Empty when equal; otherwise where the first difference is (line and byte offset, both
// sizes) and the differing line on both sides.
std::string firstDifference(const std::string& expected, const std::string& actual);

}  // namespace support
