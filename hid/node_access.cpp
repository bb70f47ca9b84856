#include "hid/node_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where udev reads rules, first place first: a rule there hides one of the
// same name further down, and one linked to /dev/null masks it.
constexpr std::array<const char*, 5> RULE_DIRECTORIES = {
    "etc/udev/rules.d",     "run/udev/rules.d", "usr/local/lib/udev/rules.d",
    "usr/lib/udev/rules.d", "lib/udev/rules.d",
};

std::string InstalledRule(const fs::path& root, const std::string& ruleName) {
  std::error_code error;
  for (const char* directory : RULE_DIRECTORIES) {
    const fs::path rule = root / directory / ruleName;
    const fs::file_status status = fs::symlink_status(rule, error);
    if (error || !fs::exists(status)) continue;
    const bool masked = fs::is_symlink(status) && fs::read_symlink(rule, error) == "/dev/null";
    if (masked || fs::is_empty(rule, error)) return {};
    return "/" + std::string(directory) + "/" + ruleName;
  }
  return {};
}

bool OpensNow(const fs::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// udev's record of the node, by the numbers sysfs gives it, holds a "G:"
// (tag) or "Q:" (current tag) line for every tag a rule gave it.
bool TaggedForTheSeat(const fs::path& root, const std::string& node) {
  std::string numbers;
  std::ifstream(root / "sys/class/hidraw" / fs::path(node).filename() / "dev") >> numbers;
  if (numbers.empty()) return false;
  std::ifstream record(root / "run/udev/data" / ("c" + numbers));
  for (std::string line; std::getline(record, line);) {
    if (line == "G:uaccess" || line == "Q:uaccess") return true;
  }
  return false;
}

}  // namespace

NodeAccessFinding DiagnoseNodeAccess(const std::string& root, const std::string& node,
                                     const std::string& ruleName) {
  const fs::path base(root.empty() ? "/" : root);
  NodeAccessFinding finding;
  finding.rulePath = InstalledRule(base, ruleName);
  const fs::path nodePath = base / fs::path(node).relative_path();
  if (fs::path(node).is_absolute() && OpensNow(nodePath)) {
    finding.why = NodeAccess::NotPermissions;
  } else if (finding.rulePath.empty()) {
    finding.why = NodeAccess::RuleMissing;
  } else {
    finding.why = TaggedForTheSeat(base, node) ? NodeAccess::SeatOnly : NodeAccess::RuleNotApplied;
  }
  return finding;
}
