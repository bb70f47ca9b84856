// Linked into every test executable: whatever the test runs (the tools, the
// windows, their children) keeps its history in the build's own folder,
// never the user's or the bench's, however the test is started.
#include <cstdlib>

namespace {

const int HISTORY_FOLDER_SET = ::setenv("XDG_STATE_HOME", KELVOX_TEST_STATE_DIR, 1);

}  // namespace
