// The updater window's record through the real window, link and virtual
// units: its verdict, the file chosen in it, the unit it opened and its
// bootloader, written to the bench's history as kelvox-flash writes a run's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "emulator/virtual_unit_rack.h"
#include "history/history_query.h"
#include "tests/app/updater_harness.h"
#include "tools/window/window_record.h"

namespace {

namespace fs = std::filesystem;

// Units of a virtual rack: their records go to no journal.
const LineOptions VIRTUAL = [] {
  LineOptions options;
  options.virtualUnit = true;
  return options;
}();

// The history in a folder of the test's own, as the window finds it.
class WindowRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-window-record-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    const char* before = std::getenv("XDG_STATE_HOME");
    m_before = before != nullptr ? before : "";
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
  }
  void TearDown() override {
    ::setenv("XDG_STATE_HOME", m_before.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the window has ended
    fs::remove_all(dir);
  }

  std::vector<HistoryEntry> Rows() const {
    HistoryStore store;
    std::vector<HistoryEntry> rows;
    std::string why;
    if (store.OpenToRead(dir + "/kelvox/history.sqlite", &why)) QueryHistory(store, {}, rows, &why);
    return rows;
  }

  std::string dir;

 private:
  std::string m_before;
};

TEST_F(WindowRecordTest, TheWindowsVerdictIsARowOfTheHistory) {
  const FirmwareFile chosen = WriteFirmware("chosen.hex");
  VirtualUnitRack rack(2, {});
  WindowRecord record(rack, MissingFirmwarePath(), VIRTUAL);
  UpdaterHarness harness;
  harness.observer = record.Observer();
  harness.chooseFile = [&](const FileChooserRequest&) { return std::optional<std::string>(chosen.path); };
  const UpdaterRecord run = harness.Run(rack, MissingFirmwarePath());
  ASSERT_EQ(run.verdict, RunVerdict::Updated);
  std::string why;
  ASSERT_TRUE(record.Write(run.verdict, &why)) << why;

  const std::vector<HistoryEntry> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const UnitRecord& row = rows[0].record;
  EXPECT_EQ(row.firmware, fs::absolute(chosen.path).lexically_normal().string());
  EXPECT_EQ(row.firmwareSha256, run.fileLoaded->sha256);
  EXPECT_EQ(row.serial, "VIRTUAL-0001");  // the first listed unit, which the window opens
  EXPECT_EQ(row.bootloader, "1.10");
  EXPECT_EQ(row.verdict, "updated");
  EXPECT_EQ(row.status, 0);
}

TEST_F(WindowRecordTest, AWindowClosedBeforeItsRunLeavesNoRow) {
  VirtualUnitRack rack(1, {});
  WindowRecord record(rack, MissingFirmwarePath(), VIRTUAL);
  std::string why;
  EXPECT_TRUE(record.Write(RunVerdict::Cancelled, &why));
  EXPECT_TRUE(record.Write(RunVerdict::None, &why));
  EXPECT_FALSE(fs::exists(dir + "/kelvox"));
  EXPECT_TRUE(record.Write(RunVerdict::NoResponse, &why)) << why;
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].record.verdict, "no-response");
  EXPECT_EQ(Rows()[0].record.status, 74);
}

}  // namespace
