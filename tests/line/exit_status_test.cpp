// kelvox-flash's exit status for each way the window's run can end.
#include "line/verdict/exit_status.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct VerdictCase {
  const char* name;
  RunVerdict verdict;
  bool stoppedAfterVersion;
  int status;  // as the help, the man page and the README give it
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class FlashExitForVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(FlashExitForVerdict, IsTheDocumentedStatus) {
  const VerdictCase& c = GetParam();
  EXPECT_EQ(static_cast<int>(ExitForVerdict(c.verdict, c.stoppedAfterVersion)), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashExitForVerdict,
    testing::Values(VerdictCase{"Updated", RunVerdict::Updated, false, 0},
                    // The dry run ends the window itself once file and unit are ready.
                    VerdictCase{"DryRunReady", RunVerdict::Cancelled, true, 0},
                    VerdictCase{"FileRefused", RunVerdict::FileRefused, false, 65},
                    VerdictCase{"FileMissing", RunVerdict::FileMissing, false, 66},
                    VerdictCase{"UnitMissing", RunVerdict::UnitMissing, false, 69},
                    VerdictCase{"UnitNotOpenable", RunVerdict::UnitNotOpenable, false, 69},
                    VerdictCase{"NoHidSupport", RunVerdict::NoHidSupport, false, 69},
                    // Nothing but the dry run presses CANCEL, so any other
                    // ending without a verdict is the tool's own fault.
                    VerdictCase{"CancelledOtherwise", RunVerdict::Cancelled, false, 70},
                    VerdictCase{"NoVerdict", RunVerdict::None, false, 70},
                    VerdictCase{"NoVerdictInADryRun", RunVerdict::None, true, 70},
                    VerdictCase{"NoResponse", RunVerdict::NoResponse, false, 74},
                    // Another process is updating the unit: try again later.
                    VerdictCase{"UnitBusy", RunVerdict::UnitBusy, false, 75},
                    VerdictCase{"VerificationFailed", RunVerdict::VerificationFailed, false, 76},
                    // The window says "Verification failed": the unit cannot
                    // be verified against a file that changed under the run.
                    VerdictCase{"FileChanged", RunVerdict::FileChanged, false, 76}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

}  // namespace
