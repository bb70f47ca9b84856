// The history through its real store: records written and read back field
// for field, the query's filters and order, a database of the first schema
// migrated, and files that cannot be written refused with the cause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <system_error>
#include <vector>

#include "history/history_chain.h"
#include "history/history_query.h"
#include "history_fixture.h"

using testing::HasSubstr;

namespace {

// Only the record and the host are filled in. The row number, the link to the previous row and the
// row's own hash are left to Append, which the tests below check by reading them back.
bool Write(HistoryStore& store, const UnitRecord& record, std::string* why) {
  HistoryEntry entry{.record = record, .host = "bench-1"};
  return store.Append(std::span(&entry, 1), why);
}

// Reads through a store of its own, so the result comes from the database and not from the state
// of the store that wrote it. The checks are EXPECT because ASSERT returns without a value and
// cannot be used in a function that returns one.
std::vector<HistoryEntry> Query(const std::string& path, const HistoryFilter& filter) {
  HistoryStore store;
  std::string why;
  EXPECT_TRUE(store.OpenToRead(path, &why)) << why;
  std::vector<HistoryEntry> found;
  EXPECT_TRUE(QueryHistory(store, filter, found, &why)) << why;
  return found;
}

TEST(HistoryStore, KeepsEveryFieldOfEachRecord) {
  HistoryFolder folder;
  // The fixture makes only the top folder, so Open has to create state/kelvox itself.
  const std::string path = folder.Path("state/kelvox/history.sqlite");
  HistoryStore store;
  std::string why;
  ASSERT_TRUE(store.Open(path, &why)) << why;
  EXPECT_EQ(store.SchemaVersion(), HISTORY_SCHEMA);
  UnitRecord bare;  // a run refused before its load: no unit, no file facts
  bare.time = "2027-01-03T23:59:59.999Z";
  bare.toolVersion = "1.10";
  bare.firmware = "/missing.hex";
  bare.verdict = "file-missing";
  bare.status = 66;
  UnitRecord full = SampleRecord(7, "KX-0001");
  full.signature = "good";
  full.signedBy = "6F1A2B3C4D5E6F70";
  full.signedRelease = "1.11";
  ASSERT_TRUE(Write(store, bare, &why)) << why;
  ASSERT_TRUE(Write(store, full, &why)) << why;

  const std::vector<HistoryEntry> found = Query(path, {});
  ASSERT_EQ(found.size(), 2u);
  // The full record is dated 2027-01-04T00:00:07.007Z, just after the bare one on the evening
  // before. Comparing whole records also shows that absent fields come back absent and not as
  // empty text or zero.
  EXPECT_EQ(found[0].record, full);  // newest first
  EXPECT_EQ(found[1].record, bare);
  EXPECT_EQ(found[0].host, "bench-1");
  // Rows are numbered in the order of writing, so the second record written is row 2, and its link
  // must be the hash of row 1.
  EXPECT_EQ(found[0].row, 2);
  EXPECT_EQ(found[0].previousSha256, found[1].sha256);
}

struct FilterCase {
  const char* name;
  HistoryFilter filter;
  std::vector<int> expected;  // the sample numbers, newest first
};

class HistoryFilters : public testing::TestWithParam<FilterCase> {};

// Sample numbers are multiplied by 601 to put the records about ten minutes apart. As 601 leaves 1
// when divided by 5 or by 6, n * 601 has the same verdict and firmware letter as n would: 4 and 9
// do not respond, and 3 and 9 carry the hash of d's.
TEST_P(HistoryFilters, FindExactlyTheRecordsAskedForNewestFirst) {
  HistoryFolder folder;
  const std::string path = folder.Path();
  {
    // The inner scope closes the writing store before the query opens the database again.
    HistoryStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, &why)) << why;
    // Written out of time order, as units on a line end when they end.
    for (const int n : {3, 1, 4, 0, 2, 9, 5}) {
      ASSERT_TRUE(Write(store, SampleRecord(n * 601, n % 2 == 0 ? "KX-EVEN" : "KX-ODD"), &why)) << why;
    }
  }
  std::vector<int> found;
  for (const HistoryEntry& entry : Query(path, GetParam().filter)) {
    // Turns the time back into the sample number, as six samples fill an hour. Sample 9 is 5409
    // seconds, or 01:30:09, which gives 1 * 6 + 30 / 10 = 9.
    found.push_back(std::stoi(entry.record.time.substr(11, 2)) * 6 +
                    std::stoi(entry.record.time.substr(14, 2)) / 10);
  }
  EXPECT_EQ(found, GetParam().expected);
}

// Sample 3 lies at 00:30:03.803, just past the bound in the since and until cases, so the first
// includes it and the second ends at sample 2. The limit case has 4, 2 and 0 to choose from and
// must keep the newest two.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryFilters,
                         testing::Values(FilterCase{"all", {}, {9, 5, 4, 3, 2, 1, 0}},
                                         FilterCase{"serial", {.serial = "KX-ODD"}, {9, 5, 3, 1}},
                                         FilterCase{"sha256", {.sha256 = std::string(64, 'd')}, {9, 3}},
                                         FilterCase{"since", {.since = "2027-01-04T00:30"}, {9, 5, 4, 3}},
                                         FilterCase{"until", {.until = "2027-01-04T00:30"}, {2, 1, 0}},
                                         FilterCase{"verdict", {.verdict = "no-response"}, {9, 4}},
                                         FilterCase{"limit", {.serial = "KX-EVEN", .limit = 2}, {4, 2}},
                                         FilterCase{"none", {.serial = "KX-NONE"}, {}}),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

TEST(HistoryStore, TimesTheFiltersTakeAreUtcIso8601OrTheirLeadingPart) {
  for (const char* good :
       {"2027-01-04", "2027-01-04T16", "2027-01-04T16:05:09", "2027-01-04T16:05:09.250Z"}) {
    EXPECT_TRUE(IsHistoryTime(good)) << good;
  }
  // These are an empty text, a month without its leading zero, a word, a blank in place of the T,
  // and a complete time with one character too many.
  for (const char* bad : {"", "2027-1-4", "yesterday", "2027-01-04 16:05", "2027-01-04T16:05:09.250Z1"}) {
    EXPECT_FALSE(IsHistoryTime(bad)) << bad;
  }
}

TEST(HistoryStore, WhatItKnowsOfOneUnit) {
  HistoryFolder folder;
  HistoryStore store;
  std::string why;
  ASSERT_TRUE(store.Open(folder.Path(), &why)) << why;
  // Of these samples only 4 satisfies n % 5 == 4, so three are updates and the newest is a
  // failure.
  for (const int n : {1, 2, 3, 4}) ASSERT_TRUE(Write(store, SampleRecord(n, "KX-7"), &why)) << why;
  UnitHistory known;
  ASSERT_TRUE(QueryUnit(store, "KX-7", known, &why)) << why;
  EXPECT_EQ(known.updates, 3);  // the fourth did not answer
  ASSERT_TRUE(known.last);
  EXPECT_EQ(known.last->record.verdict, "no-response");
  // The same object is passed again on purpose: an unknown serial must clear what the query for
  // KX-7 left in it, and is an empty answer rather than an error.
  ASSERT_TRUE(QueryUnit(store, "KX-8", known, &why)) << why;
  EXPECT_EQ(known.updates, 0);
  EXPECT_FALSE(known.last);
}

// The first schema, as its databases lie on benches: no signature fields, no
// chain head.
constexpr const char* FIRST_SCHEMA_ROWS = R"(
CREATE TABLE records (seq INTEGER PRIMARY KEY, time TEXT NOT NULL, tool_version TEXT NOT NULL, port TEXT,
  serial TEXT, firmware TEXT NOT NULL, firmware_sha256 TEXT, check_start INTEGER, check_length INTEGER,
  check_crc INTEGER, bootloader TEXT, verdict TEXT NOT NULL, status INTEGER NOT NULL, duration_s REAL NOT NULL,
  host TEXT NOT NULL, previous_sha256 TEXT NOT NULL, sha256 TEXT NOT NULL);
CREATE INDEX records_serial ON records (serial, time);
CREATE INDEX records_firmware_sha256 ON records (firmware_sha256, time);
CREATE INDEX records_time ON records (time);
PRAGMA user_version = 1;
)";

// Builds the old database by hand, with a valid chain, because the store itself writes the current
// schema. Opening it for writing must raise the version from 1 to 2 without changing what the old
// rows hash to.
TEST(HistoryStore, MigratesADatabaseOfTheFirstSchemaKeepingItsRowsAndChain) {
  HistoryFolder folder;
  const std::string path = folder.Path();
  Edit(path, FIRST_SCHEMA_ROWS);
  // The first row has no predecessor, and its link is written as 64 zeros.
  std::string previous(64, '0');
  std::vector<UnitRecord> old;
  for (int n = 1; n <= 3; ++n) {
    HistoryEntry entry{
        .row = n, .record = SampleRecord(n, "KX-OLD"), .host = "bench-0", .previousSha256 = previous};
    // The old table has no signature column. The field must be cleared before the hash is taken,
    // or the hash would cover a value the row cannot give back.
    entry.record.signature.reset();
    entry.sha256 = RowSha256(entry);
    // The values go in by position, so they must follow the column order of the table above.
    // to_string keeps six decimals, which is exact for these durations (1.375, 1.5 and 1.625), so
    // the number read back still matches the hash.
    Edit(path, "INSERT INTO records VALUES (" + std::to_string(n) + ", '" + entry.record.time +
                   "', '1.10', '" + *entry.record.port + "', 'KX-OLD', '" + entry.record.firmware + "', '" +
                   *entry.record.firmwareSha256 + "', " + std::to_string(entry.record.check->start) + ", " +
                   std::to_string(entry.record.check->length) + ", " +
                   std::to_string(entry.record.check->crc) + ", '1.10', '" + entry.record.verdict + "', " +
                   std::to_string(entry.record.status) + ", " + std::to_string(entry.record.seconds) +
                   ", 'bench-0', '" + previous + "', '" + entry.sha256 + "')");
    previous = entry.sha256;
    old.push_back(entry.record);
  }
  // Read as it is, and then written: the new row joins the old chain.
  EXPECT_EQ(Query(path, {}).front().record, old.back());
  HistoryStore store;
  std::string why;
  ASSERT_TRUE(store.Open(path, &why)) << why;
  EXPECT_EQ(store.SchemaVersion(), 2);
  UnitRecord signedRecord = SampleRecord(4, "KX-OLD");
  signedRecord.signedBy = "6F1A2B3C4D5E6F70";
  ASSERT_TRUE(Write(store, signedRecord, &why)) << why;
  const std::vector<HistoryEntry> found = Query(path, {.serial = "KX-OLD"});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].record, signedRecord);
  // An old record must still equal its original after the migration, with its signature absent and
  // not filled with a default.
  EXPECT_EQ(found[1].record, old[2]);
  ChainVerdict verdict;
  ASSERT_TRUE(VerifyChain(store, verdict, &why)) << why;
  // The check runs over three old rows and one new one, so it also proves that the new row links
  // to the last old hash.
  EXPECT_EQ(ChainVerdictText(verdict), "intact, 4 rows");
}

TEST(HistoryStore, RefusesADatabaseOfANewerSchema) {
  HistoryFolder folder;
  // The version number alone must cause the refusal, as the database holds no tables.
  Edit(folder.Path(), "PRAGMA user_version = 9");
  HistoryStore store;
  std::string why;
  EXPECT_FALSE(store.Open(folder.Path(), &why));
  EXPECT_THAT(why, HasSubstr("newer version (schema 9)"));
}

TEST(HistoryStore, SaysWhyAFolderOnAReadOnlyFileSystemCannotHoldIt) {
  HistoryFolder folder;
  const std::filesystem::path readOnly = folder.folder / "ro";
  std::filesystem::create_directory(readOnly);
  // Mounting needs privileges that an ordinary test run usually lacks, so the test is skipped
  // there and not failed.
  if (::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: "
                 << std::error_code(errno, std::generic_category()).message();
  }
  HistoryStore store;
  std::string why;
  // This has to be an EXPECT: an ASSERT would return before the unmount below, and the fixture
  // could not remove a folder with a file system still mounted in it.
  EXPECT_FALSE(store.Open((readOnly / "history.sqlite").string(), &why));
  ::umount(readOnly.c_str());
  EXPECT_THAT(why, HasSubstr("Read-only file system"));
}

// A file that cannot grow (as on a full disk): the record is refused whole,
// and the rows before it stay a good chain.
TEST(HistoryStore, ARecordThatDoesNotFitLeavesTheHistoryAsItWas) {
  HistoryFolder folder;
  const std::string path = folder.Path();
  {
    // The store is closed before the fork, since an SQLite connection must not be carried into a
    // child process.
    HistoryStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, &why)) << why;
    ASSERT_TRUE(Write(store, SampleRecord(1, "KX-1"), &why)) << why;
  }
  // The size limit and the signal setting apply to a whole process, so a child takes them on and
  // the test's own process can go on writing files.
  const pid_t child = ::fork();
  if (child == 0) {
    // By default this signal kills a process that writes past its limit. Once it is ignored, the
    // write fails with EFBIG instead, and the store gets an error to report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    HistoryStore store;
    std::string why;
    // Either step may be the one that fails. The child ends with 0 when the cause names the size
    // limit, 1 when the record was written after all, and 2 for another cause. It leaves by _exit
    // so that the folder's destructor does not run here and delete the database the parent still
    // has to read.
    const bool written = store.Open(path, &why) && Write(store, SampleRecord(2, "KX-1"), &why);
    std::fprintf(stderr, "%s\n", why.c_str());
    ::_exit(written ? 1 : why.find("File too large") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Only the row from before the fork may be found, read by a fresh store in the parent, where no
  // limit applies.
  EXPECT_EQ(Query(path, {}).size(), 1u);
}

}  // namespace
