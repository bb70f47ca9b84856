// Every executable's command line, through the real executables: --help,
// --version and usage errors alike in all of them; and the man pages
// installed with them: each one is the page of its executable and of this
// version, renders without a warning, and documents every option that the
// executable's help names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path DOCS = KELVOX_DOCS_DIR;
const char* const GROFF = "/usr/bin/groff";

struct Executable {
  const char* executable;
  const char* path;         // the built executable; empty when not built
  bool installed;           // installed, and so with a man page
  const char* valueOption;  // an option that takes a value; nullptr for none
};

// One row per executable that is not a test's.
const std::vector<Executable> EXECUTABLES = {
    {"kelvox-flash", KELVOX_FLASH_EXE, true, "--firmware"},
    {"kelvox-hexgen", KELVOX_HEXGEN_EXE, true, "--out"},
    {"kelvox-virtual-unit", KELVOX_VIRTUAL_UNIT_EXE, true, "--save-flash"},
    {"Kelvox_Updater_Ver110", KELVOX_GUI_EXE, true, nullptr},  // its one argument is a file
    {"kelvox-updater-demo", KELVOX_DEMO_EXE, true, "--firmware"},
    {"kelvox-station", KELVOX_STATION_EXE, true, "--firmware"},
};

std::vector<Executable> Installed() {
  std::vector<Executable> installed;
  for (const Executable& e : EXECUTABLES) {
    if (e.installed) installed.push_back(e);
  }
  return installed;
}
const std::vector<Executable> PAGES = Installed();

std::string Refusal(const std::string& executable, const std::string& why) {
  return executable + ": " + why + "\nTry '" + executable + " --help' for more information.\n";
}

TEST(CommandLines, HelpAndVersionGoToStandardOutputAndUsageErrorsEndWithTheUsageStatus) {
  struct Expected {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // "*": the usage, whatever its text
    std::string err;
  };
  for (const Executable& e : EXECUTABLES) {
    if (std::string(e.path).empty()) continue;  // the GUI is not built
    const std::string name = e.executable;
    std::vector<Expected> cases = {
        {{"--help"}, 0, "*", ""},
        {{"-h"}, 0, "*", ""},
        {{"--version"}, 0, name + " " KELVOX_VERSION "\n", ""},
        {{"--bogus"}, 64, "", Refusal(name, "unknown option --bogus")},
        {{"-V"}, 0, name + " " KELVOX_VERSION "\n", ""},
        {{"-hx"}, 64, "", Refusal(name, "unknown option -x in -hx")},  // a group names each option
        {{"--help=yes"}, 64, "", Refusal(name, "option --help takes no value")},
        {{"--version", "--version"}, 64, "", Refusal(name, "option --version given twice")},
    };
    if (e.valueOption != nullptr) {
      const std::string option = e.valueOption;
      cases.push_back({{option}, 64, "", Refusal(name, "option " + option + " needs a value")});
      cases.push_back({{option, "--help"}, 64, "", Refusal(name, "option " + option + " needs a value")});
    }
    for (const Expected& c : cases) {
      std::string shown = name;
      for (const std::string& argument : c.arguments) shown += " " + argument;
      SCOPED_TRACE(shown);
      const ChildResult run = RunChild(e.path, c.arguments);
      EXPECT_EQ(run.status, c.status);
      if (c.out == "*") {
        EXPECT_TRUE(run.out.starts_with("Usage: " + name)) << run.out;
      } else {
        EXPECT_EQ(run.out, c.out);
      }
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// The windows where no display can be reached: one line that says so and
// names the terminal tool, status 69, never Qt's abort.
TEST(CommandLines, AWindowWithNoDisplaySaysSoInOneLine) {
  for (const char* window : {KELVOX_GUI_EXE, KELVOX_DEMO_EXE, KELVOX_STATION_EXE}) {
    if (std::string(window).empty()) continue;  // the GUI is not built
    SCOPED_TRACE(window);
    const ChildResult run = RunChildWithEnvironment(window, {}, ChildOutput::Pipe,
                                                    {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.status, 69);
    EXPECT_EQ(run.out, "");
    const std::string program = fs::path(window).filename().string();
    EXPECT_EQ(run.err, program +
                           ": no graphical session to show the window in (set DISPLAY or WAYLAND_DISPLAY, or "
                           "start it from the desktop); on a terminal, use kelvox-flash\n");
  }
}

std::string ReadPage(const Executable& page) {
  std::ifstream file(DOCS / (std::string(page.executable) + ".1"));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ManPages, EachIsThePageOfItsExecutableAndVersionAndRendersWithoutAWarning) {
  for (const Executable& page : PAGES) {
    SCOPED_TRACE(page.executable);
    const std::string text = ReadPage(page);
    ASSERT_FALSE(text.empty()) << "no man page";
    EXPECT_TRUE(text.starts_with(".TH " + Upper(page.executable) + " 1 ")) << "the title is not its own";
    EXPECT_THAT(text.substr(0, text.find('\n')), HasSubstr(" \"Kelvox Updater " KELVOX_VERSION "\" "))
        << "the page is not of this version";
    EXPECT_THAT(text, HasSubstr("\n.SH NAME\n" + std::string(page.executable) + " \\- "));
    // What it ends with, and where to read on.
    EXPECT_THAT(text, HasSubstr("\n.SH EXIT STATUS\n"));
    EXPECT_THAT(text, HasSubstr("\n.SH SEE ALSO\n"));
    if (!fs::exists(GROFF)) continue;  // lintian renders them in the package check
    const ChildResult render =
        RunChild(GROFF, {"-man", "-ww", "-z", (DOCS / (std::string(page.executable) + ".1")).string()});
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "") << "groff warns";
  }
}

TEST(ManPages, DocumentEveryOptionTheHelpNames) {
  for (const Executable& page : PAGES) {
    if (std::string(page.path).empty()) continue;
    SCOPED_TRACE(page.executable);
    const ChildResult help = RunChild(page.path, {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::string man = ReadPage(page);
    for (std::size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
      man.erase(at, 1);

    const std::regex option(R"(--[a-z][a-z0-9-]*)");
    int options = 0;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it, ++options) {
      const std::regex named("(^|[^a-z-])" + it->str() + "([^a-z0-9-]|$)");
      EXPECT_TRUE(std::regex_search(man, named)) << "the man page lacks " << it->str();
    }
    EXPECT_GT(options, 0) << "no options found in the help:\n" << help.out;
  }
}

}  // namespace
