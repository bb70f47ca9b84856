#pragma once
#include <cstdint>
#include <string>

#include "history/unit_record.h"

// One row of a bench's history: a verdict's record, the bench that wrote
// it, and its place in the chain.
struct HistoryEntry {
  std::int64_t row = 0;  // from 1, in the order the rows were written
  UnitRecord record{};
  std::string host{};  // the bench's host name
  // The SHA-256 of the row before (64 zeros for the first) and of this
  // row's fields with it.
  std::string previousSha256{};
  std::string sha256{};
};

// The SHA-256 that entry's fields and its previousSha256 give, in lowercase
// hex; the row number is not part of it, so that a row moved to another
// place still shows its own fields intact.
std::string RowSha256(const HistoryEntry& entry);
