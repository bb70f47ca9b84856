// The journal entry's fields: the fixed message id, the priority given, and
// each of the record's fields as KELVOX_*, the absent ones left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/history_journal.h"
#include "history_fixture.h"

using testing::Contains;
using testing::Not;

namespace {

// Sample 3 makes the expected values computable: the port is 3 % 16 + 1 = 4, the CRC is 0x1A2B + 3
// = 0x1A2E, the length 0x2E400 is 189440 in decimal, and the duration is 1.25 + 3 / 8 = 1.625.
TEST(HistoryJournal, AnEntryCarriesTheRecordsFieldsUnderItsMessageId) {
  UnitRecord record = SampleRecord(3, "KX-0042");
  // The sample is unsigned and names no signer, so the three signature fields are set here to have
  // something to carry.
  record.signature = "good";
  record.signedBy = "6F1A2B3C4D5E6F70";
  record.signedRelease = "1.11";
  const std::vector<std::string> fields = JournalFields(record, "bench-7", 6);
  // Sample 3 repeats the letter 'a' + 3 % 6, which is 'd'.
  const std::string sha = std::string(64, 'd');
  const std::vector<std::string> expected = {"MESSAGE_ID=2cdcf16b51c44343971bcad7ee0579e7",
                                             "PRIORITY=6",
                                             "KELVOX_SERIAL=KX-0042",
                                             "KELVOX_PORT=1-4",
                                             "KELVOX_FIRMWARE=/srv/firmware/Kelvox_Ver110_Main.hex",
                                             "KELVOX_FIRMWARE_SHA256=" + sha,
                                             "KELVOX_CHECK_START=0x9D000000",
                                             "KELVOX_CHECK_LENGTH=189440",
                                             "KELVOX_CHECK_CRC=0x1A2E",
                                             "KELVOX_SIGNATURE=good",
                                             "KELVOX_SIGNED_BY=6F1A2B3C4D5E6F70",
                                             "KELVOX_SIGNED_RELEASE=1.11",
                                             "KELVOX_BOOTLOADER=1.10",
                                             "KELVOX_VERDICT=updated",
                                             "KELVOX_STATUS=0",
                                             "KELVOX_DURATION_S=1.625",
                                             "KELVOX_TIME=2027-01-04T00:00:03.003Z",
                                             "KELVOX_TOOL_VERSION=1.10",
                                             "KELVOX_HOST=bench-7",
                                             "MESSAGE=unit KX-0042 on 1-4: updated (0), firmware " + sha};
  // Each field is looked for on its own, so neither the order of the fields nor an additional one
  // fails the test.
  for (const std::string& field : expected) {
    EXPECT_THAT(fields, Contains(field));
  }
}

TEST(HistoryJournal, AFieldTheRecordLacksIsLeftOut) {
  UnitRecord record;
  record.firmware = "/missing.hex";
  record.verdict = "file-missing";
  record.status = 66;
  const std::vector<std::string> fields = JournalFields(record, "bench-7", 4);
  EXPECT_THAT(fields, Contains("PRIORITY=4"));
  // The message still has to read as a sentence: words stand in for the serial and the port, and
  // the firmware's path takes the place of the hash that this record lacks.
  EXPECT_THAT(fields,
              Contains("MESSAGE=unit without serial on no port: file-missing (66), firmware /missing.hex"));
  // Matching on the name and its equals sign also catches a field that is sent with an empty
  // value.
  for (const char* absent : {"KELVOX_SERIAL=", "KELVOX_PORT=", "KELVOX_CHECK_CRC=", "KELVOX_SIGNED_BY="}) {
    EXPECT_THAT(fields, Not(Contains(testing::StartsWith(absent))));
  }
}

}  // namespace
