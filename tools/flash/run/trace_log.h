#pragma once
#include <string>
#include <string_view>

#include "files/replacing_file.h"

// --log: the link's trace, whole under its name once the run has ended.
class TraceLog {
 public:
  bool Open(const std::string& path, std::string* why) { return m_file.Open(path, why); }
  bool IsOpen() const { return !m_file.Target().empty(); }
  void Write(std::string_view line) {
    if (m_fault.empty()) m_file.Write(line.data(), line.size(), &m_fault);
  }
  // False with *why when a write failed or the file cannot be put in place;
  // what was there under the name is then left as it was.
  bool Commit(std::string* why) {
    if (!m_fault.empty()) {
      *why = m_fault;
      m_file.Discard();
      return false;
    }
    return m_file.Commit(why);
  }

 private:
  ReplacingFile m_file;
  std::string m_fault;  // the first write that failed
};
