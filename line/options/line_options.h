#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "line/units/unit_choice.h"

// Misbehaviour the virtual unit can be given, so that anyone can see how the
// tool reports a faulty unit without owning one.
enum class VirtualFault { None, Silent, BadFlash };

struct VirtualFaultName {
  std::string_view name;  // as --virtual-fault takes it
  VirtualFault fault;
};
inline constexpr VirtualFaultName VIRTUAL_FAULTS[] = {{"silent", VirtualFault::Silent},
                                                      {"bad-flash", VirtualFault::BadFlash}};

// The table's entry for a fault's name; null for a name it does not know.
const VirtualFaultName* FindVirtualFault(std::string_view name);
// The name of a fault; null for VirtualFault::None.
const char* FaultName(VirtualFault fault);

// What a line of units and each child on it run with: the part of
// kelvox-flash's command line that a parent passes on to its children.
struct LineOptions {
  // --firmware PATH or FIRMWARE; empty: the fixed file name beside the
  // executable, where there is one.
  std::string firmwarePath;
  bool virtualUnit = false;
  bool usbTiming = false;
  bool dryRun = false;
  std::string virtualFlashPath;  // empty: the virtual unit starts erased
  VirtualFault virtualFault = VirtualFault::None;
  // --virtual-faults: the fault of single units of --virtual-units, by their
  // number from 1; the others have virtualFault.
  std::map<int, VirtualFault> virtualFaultsAt;
  int virtualUnits = 0;  // --virtual-units N; 0: one virtual unit, or real ones
  // Whether the units are the built-in virtual ones, inside this process.
  bool InProcessUnits() const { return virtualUnit || virtualUnits > 0; }
  std::string reportPath;  // empty: no record is kept
  // --history FILE: the bench's history; empty: the default place.
  // --no-history: none is written.
  std::string historyPath;
  bool noHistory = false;
  // --allow-downgrade: a signed release older than the one the history last
  // gave the unit is flashed, not refused.
  bool allowDowngrade = false;
  bool quiet = false;  // -q: the verdict line and errors only
  // -v: each request and answer on standard error; -vv: their bytes too.
  int verbosity = 0;
  UnitChoice choice;  // the units attached to work on
  // --expect-sha256: the firmware file must have this SHA-256 (lowercase
  // hex); empty: any file.
  std::string expectSha256;
  // --require-signature: an unsigned file is refused; --trusted-key: keys
  // trusted beside the machine's own.
  bool requireSignature = false;
  std::vector<std::string> trustedKeys;
};
