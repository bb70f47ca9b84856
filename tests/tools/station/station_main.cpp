// The station tests' main: --screen=WIDTHxHEIGHT and --scale=FACTOR set the
// screen and the scale their window opens on (KELVOX_TEST_SCREEN and
// QT_SCALE_FACTOR), so that one ctest entry per screen passes them along
// with the environment every entry shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    for (const auto& [option, variable] : {std::pair{std::string_view("--screen="), "KELVOX_TEST_SCREEN"},
                                           std::pair{std::string_view("--scale="), "QT_SCALE_FACTOR"}}) {
      if (argument.starts_with(option)) ::setenv(variable, argv[i] + option.size(), 1);
    }
  }
  return RUN_ALL_TESTS();
}
