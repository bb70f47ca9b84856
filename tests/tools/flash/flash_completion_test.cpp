// kelvox-flash's bash completion in a bash that reads no start-up file of
// the user's: the file registers it, and it offers options, option values,
// the units the tool lists, and firmware files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Checks the tool's bash completion by running it in a child bash and reading back what it leaves
// in COMPREPLY. Complete builds a script that registers the completion, sets the words as if typed
// and prints the offers, and Offers turns that output into a list. One test compares the lists
// with fixed tables in a folder of sample files, the other with the long options found in the
// tool's own help text.
const std::string BASH = "/bin/bash";

// What the completion offers for words, the last one being completed, run
// in dir: one offer a line, sorted.
ChildResult Complete(const std::vector<std::string>& words, const fs::path& dir) {
  // Exit 1 means the folder or the completion file could not be used, exit 2 that the file
  // registered nothing for kelvox-flash. The cd makes file offers come from dir.
  std::string script =
      "cd \"$1\" && source \"$2\" || exit 1\ncomplete -p kelvox-flash || exit 2\nCOMP_WORDS=(\"$3\"";
  // The words travel as positional parameters, so none needs quoting inside the script. $1 to $3
  // are the folder, the completion file and the tool, so word 0 is ${4}; the braces matter from
  // word 6 on, as $10 would read as $1 followed by 0.
  for (std::size_t i = 0; i < words.size(); ++i) script += " \"${" + std::to_string(i + 4) + "}\"";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
            "\n_kelvox_flash\nprintf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
  std::vector<std::string> arguments = {
      "--norc", "--noprofile", "-c", script, "bash", dir.string(), KELVOX_COMPLETION_FILE, KELVOX_FLASH_EXE};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return RunChild(BASH, arguments);
}

std::vector<std::string> Offers(const ChildResult& run) {
  std::vector<std::string> offers;
  // With no newline in the output, find gives npos and the + 1 wraps to 0, so the scan starts at
  // the beginning and still ends cleanly.
  std::size_t start = run.out.find('\n') + 1;  // after what complete -p printed
  for (std::size_t end = run.out.find('\n', start); end != std::string::npos;
       end = run.out.find('\n', start)) {
    // printf prints one blank line for an empty COMPREPLY, and skipping it makes "no offers" an
    // empty list.
    if (end > start) offers.push_back(run.out.substr(start, end - start));
    start = end + 1;
  }
  return offers;
}

TEST(FlashCompletion, OffersOptionsTheirValuesTheListedUnitsAndFirmwareFiles) {
  char pattern[] = "/tmp/kelvox-flash-completion-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const char* name : {"new.hex", "old.hex", "notes.txt"}) std::ofstream(dir / name) << ":00000001FF\n";
  fs::create_directory(dir / "nested");

  // A lone "=" is a word of its own because bash by default breaks the line there before
  // completing. The offers must be in byte order, as Complete sorts them.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> offers;
  } cases[] = {
      {{"--ver"}, {"--verbose", "--version"}},
      {{"--progress", "="}, {"bar", "lines", "none"}},
      {{"--progress", "=", "l"}, {"lines"}},
      {{"--virtual-fault", ""}, {"bad-flash", "silent"}},
      {{""}, {"nested", "new.hex", "old.hex"}},
      {{"-q", "n"}, {"nested", "new.hex"}},
      {{"-f", "o"}, {"old.hex"}},
      {{"--log", "no"}, {"notes.txt"}},
      // The units the tool itself lists, on the bench the line names.
      {{"--virtual-units", "3", "--serial", ""}, {"VIRTUAL-0001", "VIRTUAL-0002", "VIRTUAL-0003"}},
      {{"--virtual-units=2", "-d", "virtual:kelvox-unit-"},
       {"virtual:kelvox-unit-1", "virtual:kelvox-unit-2"}},
      {{"--wait", ""}, {}},
      {{"--virtual-faults", ""}, {}},
      {{"--virtual-faults", "3", "="}, {"bad-flash", "silent"}},
      {{"--virtual-faults", "3", "=", "s"}, {"silent"}},
  };
  for (const auto& c : cases) {
    std::string shown = "kelvox-flash";
    for (const std::string& word : c.words) shown += " '" + word + "'";
    SCOPED_TRACE(shown);
    const ChildResult run = Complete(c.words, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("complete -F _kelvox_flash kelvox-flash\n")) << run.out;
    EXPECT_THAT(Offers(run), ElementsAreArray(c.offers));
  }
  fs::remove_all(dir);
}

// Every long option that --help names is offered, and after "history"
// every one that history --help names.
class FlashCompletionOfHelp : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FlashCompletionOfHelp, OffersEveryOptionTheHelpNames) {
  std::vector<std::string> words = GetParam();
  words.emplace_back("--help");
  const ChildResult help = RunChild(KELVOX_FLASH_EXE, words);
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> named;
  // A letter or digit must follow the dashes, so a rule of dashes is no option, and the match
  // stops at "=": "--progress=none" would give "--progress".
  const std::regex option("--[a-z0-9][a-z0-9-]*");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    named.push_back(it->str());
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  // Replacing --help with a bare "--" asks for the long options in the same context, after
  // "history" or after nothing.
  words.back() = "--";
  std::vector<std::string> offered = Offers(Complete(words, fs::temp_directory_path()));
  for (std::string& offer : offered) {
    // An option offered with its "=" attached is compared by its bare name, as the pattern above
    // cuts it.
    if (offer.ends_with('=')) offer.pop_back();
  }
  for (const std::string& name : named) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name << " is not offered";
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FlashCompletionOfHelp,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"history"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                           return info.param.empty() ? std::string("flash") : info.param.front();
                         });

}  // namespace
