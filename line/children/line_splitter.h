#pragma once
#include <string>
#include <string_view>

// Cuts text that comes in pieces into whole lines: LF or CR LF ends one.
class LineSplitter {
 public:
  // Hands each line that piece completes to onLine, without its end.
  template <typename OnLine>
  void Feed(std::string_view piece, OnLine&& onLine) {
    m_partial.append(piece);
    std::size_t start = 0;
    for (std::size_t end = m_partial.find('\n'); end != std::string::npos;
         end = m_partial.find('\n', start)) {
      std::size_t length = end - start;
      if (length > 0 && m_partial[end - 1] == '\r') --length;
      onLine(std::string_view(m_partial).substr(start, length));
      start = end + 1;
    }
    m_partial.erase(0, start);
  }

  // The text left without an end, taken.
  std::string TakeRest() {
    std::string rest;
    rest.swap(m_partial);
    return rest;
  }

 private:
  std::string m_partial;
};
