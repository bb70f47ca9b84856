#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/flash/units/unit_choice.h"

// What the command line asks of kelvox-flash.
enum class FlashAction { Update, Check, Help, Version };

// Misbehaviour the virtual unit can be given, so that anyone can see how the
// tool reports a faulty unit without owning one.
enum class VirtualFault { None, Silent, BadFlash };

// How progress is shown: Auto is a bar on a terminal (not TERM=dumb) and
// lines elsewhere; the others are asked for with --progress.
enum class ProgressStyle { Auto, Bar, Lines, None };

inline constexpr int DEFAULT_SETTLE_S = 2;

struct FlashOptions {
  FlashAction action = FlashAction::Update;
  // --firmware PATH or FIRMWARE; empty: the fixed file name beside the
  // executable, where there is one.
  std::string firmwarePath;
  bool virtualUnit = false;
  bool usbTiming = false;
  bool dryRun = false;
  std::string virtualFlashPath;  // empty: the virtual unit starts erased
  std::string saveFlashPath;     // empty: the flash is not saved
  VirtualFault virtualFault = VirtualFault::None;
  // --virtual-faults: the fault of single units of --virtual-units, by their
  // number from 1; the others have virtualFault.
  std::map<int, VirtualFault> virtualFaultsAt;
  std::string reportPath;  // empty: no record is kept
  // -q: the verdict line and errors only; --json: the record on standard
  // output at the end, and what would go there before it on standard error.
  bool quiet = false;
  bool json = false;
  // -v: each request and answer on standard error; -vv: their bytes too.
  int verbosity = 0;
  std::string logPath;  // --log: that trace to this file; empty: none
  ProgressStyle progress = ProgressStyle::Auto;
  // --wait: a unit not yet plugged in is waited for, at most waitLimit.
  bool wait = false;
  std::optional<std::chrono::seconds> waitLimit;  // none: as long as it takes
  // Units on a bench: list them, or choose the one to flash.
  bool listUnits = false;
  bool listJson = false;
  UnitChoice choice;
  int virtualUnits = 0;  // --virtual-units N; 0: one virtual unit, or real ones
  // Several units at once, one child process each: every unit attached
  // (--all), or each as it is plugged in until Ctrl-C (--continuous).
  bool allUnits = false;
  bool continuous = false;
  // --all --wait: how long no further unit may arrive before the run starts.
  std::chrono::seconds settle{DEFAULT_SETTLE_S};
  // --expect-sha256: the firmware file must have this SHA-256 (lowercase
  // hex); empty: any file.
  std::string expectSha256;
  // --require-signature: an unsigned file is refused; --trusted-key: keys
  // trusted beside the machine's own.
  bool requireSignature = false;
  std::vector<std::string> trustedKeys;
  // --events-fd: a child of --all or --continuous tells its parent what
  // happens on this descriptor; -1 for none. Such a child's --expect-sha256
  // is its line's release.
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
