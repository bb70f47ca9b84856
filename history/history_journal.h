#pragma once
#include <string>
#include <vector>

#include "history/unit_record.h"

// Each verdict is also one entry in the system journal, where journald runs,
// so that a plant finds a unit's updates across benches with
// `journalctl MESSAGE_ID=... KELVOX_SERIAL=...` once the benches forward
// their journals.
constexpr const char* JOURNAL_MESSAGE_ID = "2cdcf16b51c44343971bcad7ee0579e7";

// The entry's fields, "NAME=value": MESSAGE, MESSAGE_ID, PRIORITY (syslog's
// level) and the record's fields as KELVOX_*; a field the record lacks is
// left out.
std::vector<std::string> JournalFields(const UnitRecord& record, const std::string& host, int priority);

// Sends the entry. False where no journal takes it (none runs here), which
// is no fault of the run.
bool SendToJournal(const UnitRecord& record, const std::string& host, int priority);
