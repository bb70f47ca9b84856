// The bench's history through kelvox-flash's real executable on virtual
// units: every record also a row equal to its --report line, children's
// too; the history asked and verified by `kelvox-flash history`; and a
// history that cannot be written, which never changes the verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/generated_firmware.h"
#include "tests/support/minisign_tool.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the flashing tool as a child process against virtual units, then examines the SQLite
// history it leaves, through the tool's history command, its report file and its messages. The
// fixture gives each test a fresh folder with a generated firmware file and a history path at
// which nothing exists yet. Flash makes update runs, and History queries what they recorded. Tests
// that need other arguments, a changed environment or a mount of their own start the child
// directly.
const std::string FLASH = KELVOX_FLASH_EXE;

// Each line gets its newline back, so expected lines are written with one. Empty text gives no
// lines, which lets a count of 0 mean no rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line + '\n');
  return lines;
}

// A file that cannot be opened reads as empty text, so a missing report shows up as a failed
// comparison.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class FlashHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-flash-history-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    HexGenOptions options;
    options.size = 4 * 1024;
    firmware = (dir / "firmware.hex").string();
    WriteGeneratedHex(firmware, options);
    // Only the path is set here; the first run that records creates the file. The refusal cases
    // rely on its absence.
    history = (dir / "history.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Adds no --history, so a test that wants its run in the fixture's history must pass it.
  ChildResult Flash(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--firmware", firmware, "-q", "--progress=none"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunChild(FLASH, arguments);
  }
  ChildResult History(std::vector<std::string> more) {
    // The subcommand and the history path go in front, leaving the caller's query options at the
    // end.
    more.insert(more.begin(), {"history", "--history", history});
    return RunChild(FLASH, more);
  }

  fs::path dir;
  std::string firmware;
  std::string history;
};

// Three single runs and three children make six records. The dry run with -n and the failed one
// count as well, so the history is not a list of successes only.
TEST_F(FlashHistoryTest, EveryRecordIsARowEqualToItsReportLineNewestFirst) {
  const std::string report = (dir / "report.jsonl").string();
  const std::vector<std::string> common = {"--report", report, "--history", history};
  auto with = [&](std::vector<std::string> run) {
    run.insert(run.end(), common.begin(), common.end());
    return run;
  };
  EXPECT_EQ(Flash(with({"--virtual-unit"})).status, 0);
  EXPECT_EQ(Flash(with({"--virtual-unit", "--virtual-fault", "bad-flash"})).status, 76);
  EXPECT_EQ(Flash(with({"--virtual-unit", "-n"})).status, 0);
  // A line's children write their own rows; the parent writes none of its own.
  EXPECT_EQ(Flash(with({"--virtual-units", "3", "--all"})).status, 0);

  std::vector<std::string> written = Lines(ReadText(report));
  // Fatal, because the sort below steps back three lines from the end and needs them to be there.
  ASSERT_EQ(written.size(), 6u);
  const ChildResult rows = History({"--json"});
  EXPECT_EQ(rows.status, 0) << rows.err;
  std::vector<std::string> found = Lines(rows.out);
  // The children's rows fall in the order their verdicts did; the report's
  // lines in the order each got the file's lock.
  std::sort(written.end() - 3, written.end());
  // The query gives rows 6 to 1, and reversing gives 1 to 6 as in the report. That puts the three
  // children last in both lists, where sorting just those three removes their chance order while
  // the order of the first three is still checked.
  std::reverse(found.begin(), found.end());
  std::sort(found.end() - 3, found.end());
  EXPECT_EQ(found, written);

  const ChildResult verify = History({"--verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, history + ": intact, 6 rows\n");
}

// The first run leaves one updated row for each of three units, and the second adds a failed row
// for unit 2. So unit 2 has two rows, "updated" matches three, and an open range from 2000 matches
// all four.
TEST_F(FlashHistoryTest, AskedByUnitReleaseVerdictAndTime) {
  ASSERT_EQ(Flash({"--virtual-units", "3", "--all", "--history", history}).status, 0);
  ASSERT_EQ(Flash({"--virtual-units", "3", "--device", "virtual:kelvox-unit-2", "--virtual-fault",
                   "bad-flash", "--history", history})
                .status,
            76);
  const ChildResult unit = History({"--serial", "VIRTUAL-0002", "--json"});
  ASSERT_EQ(unit.status, 0) << unit.err;
  const std::vector<std::string> runs = Lines(unit.out);
  ASSERT_EQ(runs.size(), 2u) << unit.out;
  EXPECT_THAT(runs[0], HasSubstr("\"serial\":\"VIRTUAL-0002\""));
  EXPECT_THAT(runs[0], HasSubstr("\"verdict\":\"verification-failed\""));  // the newest first
  EXPECT_THAT(runs[1], HasSubstr("\"verdict\":\"updated\""));

  EXPECT_EQ(Lines(History({"--verdict", "updated", "--json"}).out).size(), 3u);
  EXPECT_EQ(Lines(History({"--limit", "2", "--json"}).out).size(), 2u);
  EXPECT_EQ(Lines(History({"--until", "2000-01-01", "--json"}).out).size(), 0u);
  EXPECT_EQ(Lines(History({"--since", "2000-01-01", "--json"}).out).size(), 4u);
  EXPECT_EQ(Lines(History({"--sha256", std::string(64, '0'), "--json"}).out).size(), 0u);
  const ChildResult table = History({"--serial", "VIRTUAL-0003"});
  // A heading and the unit's single row.
  EXPECT_EQ(Lines(table.out).size(), 2u) << table.out;
  EXPECT_TRUE(table.out.starts_with("TIME ")) << table.out;
  EXPECT_THAT(table.out, HasSubstr("VIRTUAL-0003"));
}

TEST_F(FlashHistoryTest, VerifyNamesTheFirstRowChangedWithAStatusOfItsOwn) {
  ASSERT_EQ(Flash({"--virtual-units", "2", "--all", "--history", history}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
  // The row is altered by plain SQL, behind the tool's back, so --verify has to find the change
  // from what the history itself holds.
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE records SET verdict = 'no-response' WHERE seq = 1", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const ChildResult verify = History({"--verify"});
  EXPECT_EQ(verify.status, 79);
  EXPECT_EQ(verify.err, "kelvox-flash history: " + history + ": row 1 was changed\n");
}

// The window's line after the bootloader's version, from the history.
TEST_F(FlashHistoryTest, TheLogSaysTheUnitsLastUpdate) {
  // Units from --virtual-units have serials, by which a later run can find the earlier one.
  const std::vector<std::string> unit = {"--virtual-units",       "2",         "--device",
                                         "virtual:kelvox-unit-1", "--history", history};
  auto lastUpdate = [](const ChildResult& run) {
    for (const std::string& line : Lines(run.out)) {
      if (line.starts_with("Last update")) return line;
    }
    // Carries a newline like the lines from Lines, so both results compare the same way.
    return std::string("(none)\n");
  };
  // Unlike the fixture's Flash it leaves out -q, since the log is what these runs are read for.
  auto flash = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--firmware", firmware, "--progress=none"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunChild(FLASH, arguments);
  };
  const ChildResult first = flash(unit);
  // The run's own record does not count: the first run finds none, and the second finds the first.
  EXPECT_EQ(lastUpdate(first), "Last update of this unit: none recorded\n");
  EXPECT_THAT(first.out,
              HasSubstr("Bootloader Firmware Version: 1.10\nLast update of this unit: none recorded\n"));
  const ChildResult second = flash(unit);
  // The pattern must match the whole line, so the digest has to be exactly 12 hex digits.
  EXPECT_THAT(lastUpdate(second),
              ::testing::MatchesRegex("Last update of this unit: 20[0-9][0-9]-[0-9]{2}-[0-9]{2} "
                                      "[0-9]{2}:[0-9]{2} UTC on .+, updated, file SHA-256 "
                                      "[0-9a-f]{12}\n"));
  // No serial, no line; no history, no line.
  EXPECT_EQ(lastUpdate(flash({"--virtual-unit", "--history", history})), "(none)\n");
  EXPECT_EQ(lastUpdate(flash({"--virtual-units", "2", "--device", "virtual:kelvox-unit-1", "--no-history"})),
            "(none)\n");
}

// A signed release older than the last the history gave the unit is
// refused before the unit is opened, unless the downgrade is allowed; the
// history's last release is the unit's own.
TEST_F(FlashHistoryTest, AnOlderSignedReleaseThanTheUnitsLastIsRefusedUnlessAllowed) {
  if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed";
  const MinisignKeyPair key = MakeMinisignKey(dir.string(), "release");
  ASSERT_FALSE(key.id.empty());
  const std::string newer = (dir / "newer.hex").string();
  const std::string older = (dir / "older.hex").string();
  fs::copy_file(firmware, newer);
  fs::copy_file(firmware, older);
  // Both files are copies of one image, so the signed version alone sets them apart. The numbers
  // are chosen so that order by text would fail: "1.9" sorts after "1.11" as text, but 9 is less
  // than 11 as a number.
  ASSERT_TRUE(MinisignSign(key, newer, "kelvox-firmware version=1.11"));
  ASSERT_TRUE(MinisignSign(key, older, "kelvox-firmware version=1.9"));
  auto flash = [&](const std::string& file, int unit, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--firmware",
                                          file,
                                          "-q",
                                          "--virtual-units",
                                          "2",
                                          "--device",
                                          "virtual:kelvox-unit-" + std::to_string(unit),
                                          "--trusted-key",
                                          key.publicKey,
                                          "--history",
                                          history};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunChild(FLASH, arguments);
  };
  // The order of the runs matters. This one gives unit 1 release 1.11, which the refusal below is
  // measured against, and the refused run must leave that in place. The permitted downgrade comes
  // last.
  ASSERT_EQ(flash(newer, 1).status, 0);
  const ChildResult refused = flash(older, 1);
  EXPECT_EQ(refused.status, 65);
  EXPECT_THAT(refused.err,
              HasSubstr("its release 1.9 is older than 1.11, the last this unit was updated to"));
  EXPECT_THAT(refused.err, HasSubstr("--allow-downgrade"));
  EXPECT_THAT(refused.out + refused.err, ::testing::Not(HasSubstr("Device opened successfully")));
  EXPECT_EQ(flash(older, 2).status, 0) << "another unit has no release to keep";
  EXPECT_EQ(flash(newer, 1).status, 0) << "the same release again";
  EXPECT_EQ(flash(older, 1, {"--allow-downgrade"}).status, 0);
}

// One history command line that must be turned down: its exit status and a piece of what it prints
// on standard error. The name becomes the test's suffix, so it keeps to letters, digits and
// underscores.
struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* said;
};

// Takes the parameter through WithParamInterface because the fixture is already a testing::Test;
// TestWithParam would bring in a second one.
class FlashHistoryRefusal : public FlashHistoryTest, public ::testing::WithParamInterface<RefusedCase> {};

// No update runs first, so no history exists in any case. The cases with status 64 therefore also
// show that bad arguments are reported ahead of the missing history, which has status 66.
TEST_P(FlashHistoryRefusal, IsSaid) {
  const ChildResult run = History(GetParam().arguments);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_THAT(run.err, HasSubstr(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashHistoryRefusal,
    testing::Values(RefusedCase{"no_history", {"--json"}, 66, "no history there"},
                    RefusedCase{"bad_time", {"--since", "yesterday"}, 64, "bad --since 'yesterday'"},
                    RefusedCase{"bad_sha256", {"--sha256", "ABC"}, 64, "bad --sha256 'ABC'"},
                    RefusedCase{"bad_verdict", {"--verdict", "fine"}, 64, "bad --verdict 'fine'"},
                    RefusedCase{"bad_limit", {"--limit", "0"}, 64, "bad --limit '0'"},
                    RefusedCase{"verify_with_query", {"--verify", "--serial", "X"}, 64, "takes no query"},
                    RefusedCase{"unknown_option", {"--all"}, 64, "--all"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(FlashHistoryTest, TheDefaultHistoryIsTheStateFoldersAndNoHistoryKeepsNone) {
  // Points the default history into the test's folder, away from the real state folder of whoever
  // runs the test. The folder does not exist yet, so its appearance shows that a run made it.
  const std::string state = "XDG_STATE_HOME=" + (dir / "state").string();
  const std::vector<std::string> run = {"--firmware", firmware, "-q", "--virtual-unit"};
  std::vector<std::string> none = run;
  none.emplace_back("--no-history");
  // The run without a history goes first; after the other one the folder would exist and its
  // absence could not be checked.
  EXPECT_EQ(RunChildWithEnvironment(FLASH, none, ChildOutput::Pipe, {state}).status, 0);
  EXPECT_FALSE(fs::exists(dir / "state"));
  EXPECT_EQ(RunChildWithEnvironment(FLASH, run, ChildOutput::Pipe, {state}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "state/kelvox/history.sqlite"));
  // The mask leaves out the set-id and sticky bits, and the rest must be 0700, open to the owner
  // alone.
  EXPECT_EQ((fs::status(dir / "state/kelvox").permissions() & fs::perms::all), fs::perms::owner_all);

  // Naming a history and refusing one contradict each other, so the command line is rejected with
  // 64.
  const ChildResult both = Flash({"--virtual-unit", "--history", history, "--no-history"});
  EXPECT_EQ(both.status, 64);
  EXPECT_THAT(both.err, HasSubstr("--history"));
}

// A history on a file system of its own, read-only or full, in a mount
// namespace of the run's own (root's, as the bench runs).
struct UnwritableCase {
  const char* name;
  const char* options;  // the tmpfs's
  bool fill;            // filled before the run
};

class FlashUnwritableHistory : public FlashHistoryTest,
                               public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(FlashUnwritableHistory, NeverChangesTheVerdictAndIsSaid) {
  // A trial run of unshare finds out whether this user may make a mount namespace at all; without
  // that right the test is skipped.
  if (RunChild("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace here";
  const std::string folder = (dir / "fs").string();
  fs::create_directory(folder);
  // The report lies outside the tmpfs, so it can still be written when the history cannot.
  const std::string report = (dir / "report.jsonl").string();
  // The mount is made inside the child's namespace and goes away with it, so TearDown meets only
  // an ordinary empty folder.
  std::string script = std::string("mount -t tmpfs -o ") + GetParam().options + " tmpfs " + folder;
  // cat writes until the file system is full and then fails; the true after it keeps that expected
  // failure from breaking the && chain.
  if (GetParam().fill) script += " && { cat /dev/zero > " + folder + "/fill 2>/dev/null; true; }";
  // After sh -c and the script, the next argument is $0, here the tool, and the others are "$@".
  // exec puts the tool in the shell's place, so the status read below is the tool's own.
  script += " && exec \"$0\" \"$@\"";
  const std::string path = folder + "/h.sqlite";
  const ChildResult run =
      RunChild("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, FLASH, "--firmware", firmware, "-q",
                                    "--virtual-unit", "--report", report, "--history", path});
  // Status, printed result and report line must all still say the update succeeded, while standard
  // error names the history that failed.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Update Success"));
  EXPECT_THAT(run.err, HasSubstr("kelvox-flash: history " + path + ": "));
  EXPECT_THAT(run.err, HasSubstr("; the verdict stands\n"));
  EXPECT_THAT(ReadText(report), HasSubstr("\"verdict\":\"updated\",\"status\":0"));
}

// The read-only case is not filled, as nothing can be written there. The full one is kept to 64k
// so that filling it is quick.
INSTANTIATE_TEST_SUITE_P(Cases, FlashUnwritableHistory,
                         testing::Values(UnwritableCase{"read_only", "ro,size=64k", false},
                                         UnwritableCase{"full", "size=64k", true}),
                         [](const testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

}  // namespace
