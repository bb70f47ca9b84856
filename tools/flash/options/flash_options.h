#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line/options/line_options.h"

// What the command line asks of kelvox-flash.
enum class FlashAction { Update, Check, Help, Version };

// How progress is shown: Auto is a bar on a terminal (not TERM=dumb) and
// lines elsewhere; the others are asked for with --progress.
enum class ProgressStyle { Auto, Bar, Lines, None };

inline constexpr int DEFAULT_SETTLE_S = 2;
// --socket-failures: the failures in a row that hold a socket.
inline constexpr int DEFAULT_SOCKET_FAILURES = 3;

// What kelvox-flash's command line asks beyond what it passes on to the
// children of a line.
struct FlashOptions : LineOptions {
  FlashAction action = FlashAction::Update;
  std::string saveFlashPath;  // empty: the flash is not saved
  // --json: the record on standard output at the end, and what would go
  // there before it on standard error.
  bool json = false;
  std::string logPath;  // --log: the -v trace to this file; empty: none
  ProgressStyle progress = ProgressStyle::Auto;
  // --wait: a unit not yet plugged in is waited for, at most waitLimit.
  bool wait = false;
  std::optional<std::chrono::seconds> waitLimit;  // none: as long as it takes
  // The units attached: list them.
  bool listUnits = false;
  bool listJson = false;
  // Several units at once, one child process each: every unit attached
  // (--all), or each as it is plugged in until Ctrl-C (--continuous).
  bool allUnits = false;
  bool continuous = false;
  // --all --wait: how long no further unit may arrive before the run starts.
  std::chrono::seconds settle{DEFAULT_SETTLE_S};
  // --continuous: the line ends once count units were flashed (0: no end but
  // Ctrl-C); a socket whose units failed socketFailures times in a row is
  // held until it is cleared (0: never held).
  int count = 0;
  int socketFailures = DEFAULT_SOCKET_FAILURES;
  // --events-fd: a child of --all or --continuous tells its parent what
  // happens on this descriptor; -1 for none. Such a child's --expect-sha256
  // is its line's release, and its --device may be - (HANDED_NODE): a spare
  // child, given its unit's node on standard input.
  int eventsFd = -1;
};

struct ParsedArguments {
  FlashOptions options;
  std::string error;  // empty when the arguments are sound
};

// Parses the arguments after the program name. A bad argument is reported
// even beside --help or --version.
ParsedArguments ParseFlashArguments(std::span<const char* const> arguments);

// The text --help prints.
std::string_view FlashUsage();

// Why no firmware file is there to flash when none was named and none lies
// at defaultPath, the file beside the executable; empty when one was named
// or is there. Names the sample firmware where the package put it.
std::string MissingFirmwareReason(const FlashOptions& options, const std::string& defaultPath);
// The same with the sample looked for at installedSample.
std::string MissingFirmwareReason(const FlashOptions& options, const std::string& defaultPath,
                                  const std::string& installedSample);
