/*
 * Cuts the link target of /proc/self/exe after its last slash.
 */
#include "app/app_directory.h"

#include <unistd.h>

#include <vector>

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long target short without an error, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return {};
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
