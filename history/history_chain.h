#pragma once
#include <cstdint>
#include <string>

#include "history/history_store.h"

// Whether a bench's rows are still the chain they were written as, and the
// first row where they are not.
struct ChainVerdict {
  enum class Kind {
    Intact,
    Changed,     // the row's fields are not those its digest was made of
    Removed,     // the row is gone: its successor's link names another
    OutOfOrder,  // the row stands where another was written
    Added,       // the row was put in past the chain's last
  };
  Kind kind = Kind::Intact;
  std::int64_t row = 0;   // the first bad row
  std::int64_t rows = 0;  // the rows read
};

// Reads every row in order. False with *why where the rows cannot be read.
bool VerifyChain(const HistoryStore& store, ChainVerdict& verdict, std::string* why);

// "row 12 was changed", "intact, 40 rows".
std::string ChainVerdictText(const ChainVerdict& verdict);
