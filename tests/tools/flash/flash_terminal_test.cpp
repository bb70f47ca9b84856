// kelvox-flash as a terminal tool, through its real executable against the
// virtual unit: which stream each kind of output goes to, -q, --json, the
// trace of -v and --log, the file as an argument, and progress, one unit's
// bar and several units' board, as TERM and --progress ask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/output_lines.h"
#include "tests/support/window_log.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_EXE;

const std::vector<std::string> LOG_LINES = UpdateLogWithoutFileLine();

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  std::erase_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  return lines;
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) kept.push_back(line);
  }
  return kept;
}

// The log's lines but the file's own line ("File: NAME, SIZE, CRC"), which
// the window adds after the load, and the progress lines.
std::vector<std::string> LogOf(const std::string& out) {
  return Without(Without(Lines(out), "progress: "), "File: ");
}

std::vector<std::string> Plus(std::vector<std::string> lines, const std::string& last) {
  lines.push_back(last);
  return lines;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class FlashTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-flash-terminal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Firmware(std::size_t size = 8 * 1024) {
    HexGenOptions options;
    options.size = size;
    options.seed = 23;
    GeneratedHex hex;
    std::string error;
    EXPECT_TRUE(GenerateHex(options, hex, &error)) << error;
    const fs::path path = dir / ("firmware-" + std::to_string(size) + ".hex");
    std::ofstream(path, std::ios::binary) << hex.text;
    return path.string();
  }

  fs::path dir;
};

// --- Streams --------------------------------------------------------------------

TEST_F(FlashTerminalTest, TheLogGoesToStandardOutputAndErrorsToStandardErrorAsEachOptionAsks) {
  const std::string firmware = Firmware();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> out;  // standard output, progress lines aside
    std::vector<std::string> err;
  };
  std::vector<std::string> failedLog = LOG_LINES;
  failedLog.back() = "Verification failed";
  const std::vector<Case> cases = {
      {"the file as an argument", {firmware}, 0, Plus(LOG_LINES, "info: Update Success"), {}},
      {"--wait with a space and its seconds",
       {"--wait", "60", firmware},
       0,
       Plus(LOG_LINES, "info: Update Success"),
       {}},
      {"a failure",
       {firmware, "--virtual-fault", "bad-flash"},
       76,
       failedLog,
       {"error: Verification failed"}},
      {"-q", {"-q", firmware}, 0, {"info: Update Success"}, {}},
      {"-q and a failure",
       {"-q", firmware, "--virtual-fault", "bad-flash"},
       76,
       {},
       {"error: Verification failed"}},
      {"-q -n",
       {"-q", "-n", firmware},
       0,
       {"Dry run: the firmware file and the unit are ready; nothing was erased or written."},
       {}},
      {"a file that is missing",
       {(dir / "absent.hex").string()},
       66,
       {"Loading Hex file...", "cannot open " + (dir / "absent.hex").string() + ": No such file or directory",
        "Hex file loading failed"},
       {"error: Hex file loading failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--virtual-unit"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult run = RunChild(FLASH, arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(LogOf(run.out), ElementsAreArray(c.out));
    if (std::find(c.out.begin(), c.out.end(), "Hex file loaded successfully") != c.out.end()) {
      EXPECT_THAT(run.out, HasSubstr("\nFile: " + fs::path(firmware).filename().string() + ", "));
    }
    // The cause and hint of a box stand indented under its line.
    EXPECT_THAT(Without(Lines(run.err), "  "), ElementsAreArray(c.err));
  }
}

TEST_F(FlashTerminalTest, JsonPutsTheRecordAloneOnStandardOutputAndTheLogOnStandardError) {
  const std::string firmware = Firmware();
  // A relative path, as a user types one: the record holds it absolute.
  const std::string relative = fs::relative(firmware, fs::current_path()).string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* verdict;
    std::vector<std::string> err;
  };
  const std::vector<Case> cases = {
      {{relative, "--json"}, 0, "updated", Plus(LOG_LINES, "info: Update Success")},
      {{relative, "--json", "-q"}, 0, "updated", {"info: Update Success"}},
      {{relative, "--json", "-q", "--virtual-fault", "bad-flash"},
       76,
       "verification-failed",
       {"error: Verification failed"}},
      {{relative, "--json", "-q", "--expect-sha256", std::string(64, '0')}, 65, "file-refused", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    std::vector<std::string> arguments = {"--virtual-unit"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult run = RunChild(FLASH, arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    const nlohmann::json record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record.at("verdict"), c.verdict);
    EXPECT_EQ(record.at("status"), c.status);
    EXPECT_EQ(record.at("firmware"), fs::absolute(relative).lexically_normal().string());
    EXPECT_TRUE(record.contains("tool_version"));
    if (c.status == 0) {
      EXPECT_TRUE(
          std::regex_match(record.at("check_start").get<std::string>(), std::regex("0x9D[0-9A-F]{6}")));
    }
    if (!c.err.empty()) {
      // The box's cause and hint, indented, aside.
      EXPECT_THAT(Without(LogOf(run.err), "  "), ElementsAreArray(c.err));
    }
  }
}

TEST_F(FlashTerminalTest, NoFileNamedAndNoneBesideTheExecutableIsAUsageError) {
  const fs::path alone = dir / "kelvox-flash";
  fs::copy_file(FLASH, alone);
  const ChildResult run = RunChild(alone.string(), {"--virtual-unit"});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelvox-flash: no firmware file given, and none beside this executable (" +
                (dir / "Kelvox_Ver110_Main.hex").string() +
                "); name one: kelvox-flash FIRMWARE.hex\nTry 'kelvox-flash --help' for more information.\n");
  // Listing needs no file.
  EXPECT_EQ(RunChild(alone.string(), {"--virtual-units", "2", "--list"}).status, 0);
}

// --- The trace ------------------------------------------------------------------

TEST_F(FlashTerminalTest, VerboseTracesEveryRequestAndAnswerAndLogWritesTheSame) {
  const std::string firmware = Firmware();
  const fs::path log = dir / "trace.txt";
  const ChildResult run = RunChild(FLASH, {"--virtual-unit", "-v", "--log", log.string(), firmware});
  EXPECT_EQ(run.status, 0) << run.err;
  // The log on standard output is what it is without -v.
  EXPECT_THAT(LogOf(run.out), ElementsAreArray(Plus(LOG_LINES, "info: Update Success")));
  const std::vector<std::string> trace = With(Lines(run.err), "trace ");
  EXPECT_EQ(trace.size(), Lines(run.err).size()) << "standard error holds more than the trace";
  EXPECT_EQ(ReadText(log), run.err) << "--log wrote another trace";

  // Each request of the update, then its answer, in order: the version, the
  // erase, the write packets, the CRC.
  const std::regex line(
      R"(trace \d+\.\d{6} (request|answer|open|close)( ([A-Z]+) length (\d+)( retry (\d+))?)?.*)");
  std::vector<std::string> exchanges;
  std::string pending;
  for (const std::string& entry : trace) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entry, m, line)) << entry;
    if (m[1] == "request") {
      EXPECT_EQ(pending, "") << "a request before the answer to " << pending;
      EXPECT_EQ(m[6], "0") << "the instant virtual unit needs no retry";
      pending = m[3];
    } else if (m[1] == "answer") {
      EXPECT_EQ(m[3], pending) << entry;
      if (exchanges.empty() || exchanges.back() != pending) exchanges.push_back(pending);
      pending.clear();
    }
  }
  EXPECT_EQ(pending, "");
  EXPECT_THAT(exchanges, ElementsAreArray({"VERSION", "ERASE", "WRITE", "CRC"}));

  // -vv: the bytes too; the version request is its command byte alone.
  const ChildResult bytes = RunChild(FLASH, {"--virtual-unit", "-vv", firmware});
  EXPECT_EQ(bytes.status, 0);
  EXPECT_TRUE(std::regex_search(bytes.err, std::regex(R"(request VERSION length 1 retry 0 bytes 01\n)")))
      << bytes.err.substr(0, 400);
}

// --- Progress ---------------------------------------------------------------------

// A bar: draws "\r[...] NN% what", erasures "\r   \r" and the log's lines,
// nothing else; redrawn only when it changes, never going back, ending at a
// hundred and erased.
void ExpectABarDrawnOnlyWhenItChanges(const std::string& out) {
  const std::regex piece(R"(\r\[[#.]{40}\] {1,3}(\d{1,3})%( [a-z][ -~]*)?|\r +\r|([^\r\n]*)\n)");
  std::vector<std::string> lines;
  std::string lastDraw;
  int lastFigure = 0;
  bool lineSinceDraw = true;
  std::size_t consumed = 0;
  int draws = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), piece), end; it != end; ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "unexpected bytes at " << consumed;
    consumed = static_cast<std::size_t>(it->position() + it->length());
    if ((*it)[1].matched) {
      ++draws;
      const std::string draw = (*it)[1].str() + (*it)[2].str();
      if (!lineSinceDraw) {
        EXPECT_NE(draw, lastDraw) << "redrawn unchanged";
      }
      const int figure = std::stoi((*it)[1].str());
      EXPECT_GE(figure, lastFigure) << "the bar went back";
      lastFigure = figure;
      lastDraw = draw;
      lineSinceDraw = false;
    } else if ((*it)[3].matched) {
      lines.push_back((*it)[3].str());
      lineSinceDraw = true;
    }
  }
  EXPECT_EQ(lastFigure, 100) << "the bar did not reach its end";
  EXPECT_THAT(out, HasSubstr("writing ")) << "the bar shows no bytes written";
  EXPECT_EQ(consumed, out.size());
  EXPECT_GE(draws, 2);
  EXPECT_THAT(lines, ElementsAreArray(Joined(UpdateLog(), {"info: Update Success"})));
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\r +\r$)"))) << "the bar was left on the terminal";
}

// Plain lines: percentages that change from line to line, between the log's
// lines, which are all there.
void ExpectPlainLinesThatChange(const std::string& out) {
  const std::vector<std::string> progress = With(Lines(out), "progress: ");
  ASSERT_GE(progress.size(), 2u) << out;
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]);
  EXPECT_THAT(Without(Lines(out), "progress: "),
              ElementsAreArray(Joined(UpdateLog(), {"info: Update Success"})));
}

// Several units on a terminal: a bar for each, redrawn as a block that each
// redraw goes back up over, and gone before the table.
void ExpectEachUnitsBarGoneBeforeTheTable(const ChildResult& run) {
  SCOPED_TRACE("several units on a terminal");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (int unit = 1; unit <= 2; ++unit) {
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"(\[virtual:kelvox-unit-)" + std::to_string(unit) + R"(\] \[#*\.*\] +\d+%\n)")))
        << "no bar of unit " << unit;
  }
  const std::size_t lastErase = run.out.rfind("\x1b[J");
  ASSERT_NE(lastErase, std::string::npos);
  EXPECT_EQ(run.out.find("] [", run.out.find("Summary:")), std::string::npos)
      << "a bar is left below the table";
  EXPECT_LT(lastErase, run.out.find("Summary:"));
}

TEST_F(FlashTerminalTest, ProgressIsABarOnlyWhereItIsWantedAndPlainLinesOtherwise) {
  // With USB timing a run of well over two seconds: plain lines come a
  // second apart. The runs wait side by side.
  const std::string firmware = Firmware(48 * 1024);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ChildOutput output;
    std::vector<std::string> environment;
    bool bar;
    bool lines;
  };
  const std::vector<Case> cases = {
      {"a terminal", {}, ChildOutput::Terminal, {}, true, false},
      {"TERM=dumb", {}, ChildOutput::Terminal, {"TERM=dumb"}, false, true},
      {"--progress=lines on a terminal", {"--progress=lines"}, ChildOutput::Terminal, {}, false, true},
      {"--progress=none", {"--progress=none"}, ChildOutput::Terminal, {}, false, false},
      {"a pipe", {}, ChildOutput::Pipe, {}, false, true},
      {"--progress=bar into a pipe", {"--progress=bar"}, ChildOutput::Pipe, {}, true, false},
      // A trace on standard error would break into a bar.
      {"-v on a terminal", {"-v"}, ChildOutput::Terminal, {}, false, true},
  };
  std::vector<ChildCommand> commands;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--virtual-unit", "--usb-timing", firmware};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    commands.push_back(
        {.path = FLASH, .arguments = arguments, .output = c.output, .environment = c.environment});
  }
  // The board of several units, on a terminal that takes its cursor moves
  // and on one that does not.
  const std::vector<std::string> all = {"--virtual-units", "2", "--usb-timing", "--all", firmware};
  commands.push_back({.path = FLASH, .arguments = all, .output = ChildOutput::Terminal});
  commands.push_back(
      {.path = FLASH, .arguments = all, .output = ChildOutput::Terminal, .environment = {"TERM=dumb"}});
  const std::vector<ChildResult> runs = RunChildren(commands);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ChildResult& run = runs[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("\r[") != std::string::npos, c.bar) << run.out;
    EXPECT_EQ(run.out.find('\r') != std::string::npos, c.bar) << "moved the cursor";
    const std::vector<std::string> progress = With(Lines(run.out), "progress: ");
    EXPECT_EQ(!progress.empty(), c.lines) << run.out;
    if (!progress.empty()) {
      EXPECT_EQ(progress.back(), "progress: 100% verified");
    }
    EXPECT_THAT(LogOf(run.out), Not(::testing::IsEmpty()));
  }
  // The terminal's bar and the pipe's lines, closely.
  ExpectABarDrawnOnlyWhenItChanges(runs[0].out);
  ExpectPlainLinesThatChange(runs[4].out);
  ExpectEachUnitsBarGoneBeforeTheTable(runs[cases.size()]);

  const ChildResult& dumb = runs[cases.size() + 1];
  SCOPED_TRACE("several units under TERM=dumb");
  EXPECT_EQ(dumb.status, 0) << dumb.out << dumb.err;
  EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
  EXPECT_EQ(dumb.out.find('\r'), std::string::npos) << dumb.out;
  EXPECT_THAT(dumb.out, HasSubstr("] progress: "));
}

}  // namespace
