#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_entry.h"
#include "history/history_store.h"

// Which records a query asks for; every filter given must hold. Times are
// UTC, ISO 8601, as the records keep them, or a leading part of one
// ("2027-01-04", "2027-01-04T16"): since is inclusive, until exclusive.
struct HistoryFilter {
  std::optional<std::string> serial{};
  std::optional<std::string> sha256{};
  std::optional<std::string> since{};
  std::optional<std::string> until{};
  std::optional<std::string> verdict{};
  std::optional<std::int64_t> limit{};
};

// The records that match, newest first. False with *why.
bool QueryHistory(const HistoryStore& store, const HistoryFilter& filter, std::vector<HistoryEntry>& found,
                  std::string* why);

// Whether text is a time a filter takes.
bool IsHistoryTime(const std::string& text);

// What the history knows of one unit: how many of its runs updated it, and
// its last record.
struct UnitHistory {
  std::int64_t updates = 0;
  std::optional<HistoryEntry> last;
};
bool QueryUnit(const HistoryStore& store, const std::string& serial, UnitHistory& known, std::string* why);

// The signed release the unit's last good update gave it; empty when none
// did, or the schema keeps no releases.
std::string LastSignedRelease(const HistoryStore& store, const std::string& serial);
