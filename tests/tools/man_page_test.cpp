// The man pages installed with the tools: each one is the page of its
// executable and of this version, renders without a warning, and documents
// every option that the executable's help names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/child_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path DOCS = KELVOX_DOCS_DIR;
const char* const GROFF = "/usr/bin/groff";

struct ManPage {
  const char* executable;
  const char* path;  // the built executable; empty when it has no help
};

// One row per installed executable.
const std::vector<ManPage> PAGES = {
    {"kelvox-flash", KELVOX_FLASH_EXE},
    {"kelvox-hexgen", KELVOX_HEXGEN_EXE},
    {"kelvox-virtual-unit", KELVOX_VIRTUAL_UNIT_EXE},
    {"Kelvox_Updater_Ver110", ""},  // its one argument is a file, no option
};

std::string ReadPage(const ManPage& page) {
  std::ifstream file(DOCS / (std::string(page.executable) + ".1"));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ManPages, EachIsThePageOfItsExecutableAndVersionAndRendersWithoutAWarning) {
  for (const ManPage& page : PAGES) {
    SCOPED_TRACE(page.executable);
    const std::string text = ReadPage(page);
    ASSERT_FALSE(text.empty()) << "no man page";
    EXPECT_TRUE(text.starts_with(".TH " + Upper(page.executable) + " 1 ")) << "the title is not its own";
    EXPECT_THAT(text.substr(0, text.find('\n')), HasSubstr(" \"Kelvox Updater " KELVOX_VERSION "\" "))
        << "the page is not of this version";
    EXPECT_THAT(text, HasSubstr("\n.SH NAME\n" + std::string(page.executable) + " \\- "));
    if (!fs::exists(GROFF)) continue;  // lintian renders them in the package check
    const ChildResult render =
        RunChild(GROFF, {"-man", "-ww", "-z", (DOCS / (std::string(page.executable) + ".1")).string()});
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "") << "groff warns";
  }
}

TEST(ManPages, DocumentEveryOptionTheHelpNames) {
  for (const ManPage& page : PAGES) {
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
