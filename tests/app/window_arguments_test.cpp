// The updater window's command line: none, or one firmware file.
#include "app/window_arguments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One command line and all it must parse to. A refused row expects no path and both flags false,
// even when a valid option came first, as in "--help" followed by "a.hex".
struct ArgumentsCase {
  std::vector<const char*> arguments;
  std::optional<std::string> firmwarePath;
  bool help;
  bool version;
  const char* error;  // a part of the refusal; "" when accepted
};

TEST(WindowArguments, TakeOneFirmwareFileAtMostAndRefuseAnythingElsePlainly) {
  // The arguments exclude the program's name. After "--" an argument is a path even if it starts
  // with a dash, so "--" then "--help" yields the path "--help".
  const std::vector<ArgumentsCase> cases = {
      {{}, std::nullopt, false, false, ""},
      {{"/home/tech/new.hex"}, "/home/tech/new.hex", false, false, ""},
      {{"relative name.hex"}, "relative name.hex", false, false, ""},
      {{"--", "-odd.hex"}, "-odd.hex", false, false, ""},
      {{"--"}, std::nullopt, false, false, ""},
      {{"--help"}, std::nullopt, true, false, ""},
      {{"-h"}, std::nullopt, true, false, ""},
      {{"--version"}, std::nullopt, false, true, ""},
      {{"--version", "a.hex"}, std::nullopt, false, false, "unexpected 'a.hex'"},
      {{"--help=yes"}, std::nullopt, false, false, "option --help takes no value"},
      {{"--help", "--help"}, std::nullopt, false, false, "option --help given twice"},
      {{"--", "--help"}, "--help", false, false, ""},
      {{"a.hex", "b.hex"}, std::nullopt, false, false, "one firmware file at most; unexpected 'b.hex'"},
      {{"--help", "a.hex"}, std::nullopt, false, false, "unexpected 'a.hex'"},
      {{"--firmware", "a.hex"}, std::nullopt, false, false, "unknown option --firmware"},
      {{"-x"}, std::nullopt, false, false, "unknown option -x"},
      {{""}, std::nullopt, false, false, "the firmware file's path is empty"},
  };
  for (const ArgumentsCase& c : cases) {
    std::string shown;
    // The quotes keep an empty argument visible in a failure's trace: it shows as '' where an
    // empty list shows nothing.
    for (const char* argument : c.arguments) shown += std::string("'") + argument + "' ";
    SCOPED_TRACE(shown);
    const WindowArguments parsed = ParseWindowArguments(c.arguments);
    EXPECT_EQ(parsed.firmwarePath, c.firmwarePath);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.version, c.version);
    // Accepted rows need an exact comparison, because find("") returns 0 on any string and would
    // let an unexpected refusal pass.
    if (*c.error == '\0') {
      EXPECT_EQ(parsed.error, "");
    } else {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
  }
}

// The README shows the usage as the executable prints it.
TEST(WindowArguments, TheReadmeShowsTheUsage) {
  std::ifstream readme(std::string(KELVOX_SOURCE_DIR) + "/README.md");
  // Stream-buffer iterators keep whitespace and newlines, which the search below depends on.
  const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  const std::string usage(WINDOW_USAGE);
  // Only the usage's first line is looked for. The + 1 keeps its newline, so the README's line
  // must end there too.
  EXPECT_NE(text.find(usage.substr(0, usage.find('\n') + 1)), std::string::npos);
}

}  // namespace
