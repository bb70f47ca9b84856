#pragma once
// A line's view for tests: what each unit's child printed, by unit, and the
// line's problems.
#include <string>
#include <string_view>
#include <vector>

#include "line/batch/unit_view.h"

class UnitLinesView final : public UnitView {
 public:
  std::size_t Add(const BatchUnit&) override {
    lines.emplace_back();
    return lines.size() - 1;
  }
  void UnitLine(std::size_t unit, std::string_view text, bool) override {
    lines[unit] += std::string(text) + "\n";
  }
  void Changed(std::size_t, const BatchUnit&) override {}
  void Done(std::size_t, const BatchUnit&) override {}
  void Pulled(std::size_t) override {}
  void Line(std::string_view) override {}
  void Problem(std::string_view text) override { problems += std::string(text) + "\n"; }

  std::vector<std::string> lines;
  std::string problems;
};
