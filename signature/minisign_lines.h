#pragma once
#include <string_view>
#include <vector>

inline constexpr std::string_view UNTRUSTED_COMMENT = "untrusted comment:";
inline constexpr std::string_view TRUSTED_COMMENT = "trusted comment: ";

// The lines of a minisign file, each without its LF or CR LF; a last line
// without an LF counts, an empty end does not.
inline std::vector<std::string_view> MinisignLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}
