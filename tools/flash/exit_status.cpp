#include "tools/flash/exit_status.h"

FlashExit ExitForVerdict(RunVerdict verdict, bool stoppedAfterVersion) {
  switch (verdict) {
    case RunVerdict::Updated:
      return FlashExit::Updated;
    // A file that changed during the run leaves the unit unverified, as a
    // differing CRC does; the window shows both as "Verification failed".
    case RunVerdict::VerificationFailed:
    case RunVerdict::FileChanged:
      return FlashExit::VerifyFailed;
    case RunVerdict::NoResponse:
      return FlashExit::NoResponse;
    case RunVerdict::UnitMissing:
    case RunVerdict::UnitNotOpenable:
    case RunVerdict::NoHidSupport:
      return FlashExit::NoUnit;
    case RunVerdict::UnitBusy:
      return FlashExit::UnitBusy;
    case RunVerdict::FileMissing:
      return FlashExit::FileMissing;
    case RunVerdict::FileRefused:
      return FlashExit::FileRefused;
    case RunVerdict::Cancelled:
      return stoppedAfterVersion ? FlashExit::Updated : FlashExit::NoVerdict;
    case RunVerdict::None:
      break;
  }
  return FlashExit::NoVerdict;
}
