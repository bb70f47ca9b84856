// The chain through the real store: a history edited by hand is named at its
// first bad row, whatever the edit; one left alone verifies.
#include <gtest/gtest.h>

#include "history/history_chain.h"
#include "history_fixture.h"

namespace {

// Writes five rows through HistoryStore, runs a case's SQL on the file behind the store's back,
// then reopens it to read and compares the text of VerifyChain's verdict. An edit counts as found
// only when the verdict names the expected row and the kind of change.
struct TamperCase {
  const char* name;
  std::string edit;  // SQL run on a history of five rows
  std::string verdict;
};

class HistoryChain : public testing::TestWithParam<TamperCase> {};

TEST_P(HistoryChain, NamesTheFirstRowChangedRemovedOrOutOfOrder) {
  HistoryFolder folder;
  const std::string path = folder.Path();
  {
    // Lives only in this block, so the writing store is gone before the edit touches its file.
    HistoryStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, &why)) << why;
    for (int n = 1; n <= 5; ++n) {
      HistoryEntry entry{.record = SampleRecord(n, "KX-" + std::to_string(n)), .host = "bench-1"};
      ASSERT_TRUE(store.Append(std::span(&entry, 1), &why)) << why;
    }
  }
  if (!GetParam().edit.empty()) Edit(path, GetParam().edit);
  HistoryStore store;
  std::string why;
  ASSERT_TRUE(store.OpenToRead(path, &why)) << why;
  ChainVerdict verdict;
  // True even for an edited history: the return tells whether the check could run, the verdict
  // what it found.
  ASSERT_TRUE(VerifyChain(store, verdict, &why)) << why;
  EXPECT_EQ(ChainVerdictText(verdict), GetParam().verdict);
}

// Deleting row 3 leaves a gap, but deleting row 5 leaves an unbroken 1 to 4, so that verdict
// cannot come from a gap in the numbers. The swap goes by way of -2 so that no two rows share a
// seq at any step.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryChain,
    testing::Values(
        TamperCase{"untouched", "", "intact, 5 rows"},
        TamperCase{"field_edited", "UPDATE records SET verdict = 'updated', status = 0 WHERE seq = 4",
                   "row 4 was changed"},
        TamperCase{"serial_edited", "UPDATE records SET serial = 'KX-9' WHERE seq = 2", "row 2 was changed"},
        TamperCase{"row_deleted", "DELETE FROM records WHERE seq = 3", "row 3 was removed"},
        TamperCase{"first_row_deleted", "DELETE FROM records WHERE seq = 1", "row 1 was removed"},
        TamperCase{"last_row_deleted", "DELETE FROM records WHERE seq = 5", "row 5 was removed"},
        TamperCase{"rows_swapped",
                   "UPDATE records SET seq = -2 WHERE seq = 2; UPDATE records SET seq = 2 WHERE seq = 3; "
                   "UPDATE records SET seq = 3 WHERE seq = -2",
                   "row 2 is out of order"},
        TamperCase{
            "row_appended",
            "INSERT INTO records SELECT 6, time, tool_version, port, 'KX-6', firmware, firmware_sha256, "
            "check_start, check_length, check_crc, bootloader, verdict, status, duration_s, host, sha256, "
            "sha256, signature, signed_by, signed_release FROM records WHERE seq = 5",
            "row 6 was added by hand"}),
    [](const testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

}  // namespace
