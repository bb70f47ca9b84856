/*
 * Finds where a bench keeps its history and the host name its rows carry: an absolute
 * XDG_STATE_HOME wins, then /var/lib for root, then the user's home.
 */
#include "history/history_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* HISTORY_FILE = "kelvox/history.sqlite";

std::string Home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* user = nullptr;
  char buffer[4096];
  ::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &user);
  // pw_dir points into buffer, so it is copied into the returned string here; user stays null when
  // no entry is found.
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

}  // namespace

std::string DefaultHistoryPath() {
  // The XDG base directory rules: a relative value is ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + '/' + HISTORY_FILE;
  if (::geteuid() == 0) return std::string("/var/lib/") + HISTORY_FILE;
  return Home() + "/.local/state/" + HISTORY_FILE;
}

std::string BenchHost() {
  // The last byte stays zero, since a truncated name may come without a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}
