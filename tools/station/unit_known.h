#pragma once
// What a bench's history knows of one unit, as its tile says it.
#include <QString>
#include <string>

// "2 updates before; last: updated, release 1.11, 2027-01-04 16:05 UTC",
// "No update before", or empty where the unit names no serial or the
// history cannot be read.
QString KnownOfUnit(const std::string& historyPath, const std::string& serial);
