#include "line/children/handed_node.h"

#include <unistd.h>

#include <cerrno>

std::string HandLine(const std::string& node) {
  return node + '\n';
}

std::optional<std::string> ReadHandedNode(int fd) {
  std::string node;
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') break;
    node += c;
  }
  if (node.empty()) return std::nullopt;
  return node;
}
