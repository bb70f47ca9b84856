#pragma once
#include <string>

class OptionReader;
struct FlashOptions;

// --all and --continuous: the runs that flash several units at once, one
// child process each.
struct BatchOptionTexts {
  bool all = false;
  bool continuous = false;
};

// Registers --all and --continuous.
void AddBatchOptions(OptionReader& reader, BatchOptionTexts& texts);

// Checks them against the rest of options (already read) and stores them
// there; why they are refused, or empty.
std::string ReadBatchOptions(const BatchOptionTexts& texts, FlashOptions& options);
