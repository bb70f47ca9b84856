#pragma once

// What ended a run of the updater window. The window decides it once, where
// the ending is known; each front end maps it (to its exit status, say) and
// never reads the box texts back.
enum class RunVerdict {
  None,                // the window ended without one (it was ended from outside)
  Cancelled,           // CANCEL before the run started
  Updated,             // the unit's CRC equals the file's: "Update Success"
  VerificationFailed,  // the unit's CRC differs, or its answers kept disagreeing
  FileChanged,         // the file changed after its check: "Verification failed" with the reason
  NoResponse,          // the unit left a request unanswered
  UnitMissing,         // no unit present
  UnitNotOpenable,     // a unit was found but could not be opened
  UnitBusy,            // the unit is being updated by another process
  NoHidSupport,        // the system offers no HID access
  FileMissing,         // the firmware file could not be opened
  FileRefused,         // the firmware file opened but failed its checks
};
