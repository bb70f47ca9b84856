// kelvox-flash's --report records and its end on SIGINT and SIGTERM, through
// its real executable against the in-process virtual unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/crc16.h"
#include "tests/support/child_process.h"
#include "tests/support/generated_firmware.h"
#include "tests/support/json_lines.h"
#include "tests/support/output_lines.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/hexgen/hex_image.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_EXE;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The file's SHA-256 as sha256sum computes it, apart from the tool's code.
std::string Sha256Sum(const fs::path& path) {
  const ChildResult run = RunChild("/usr/bin/sha256sum", {path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, run.out.find(' '));
}

class FlashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-flash-report-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Firmware(std::size_t size, const std::string& name = "firmware.hex") {
    HexGenOptions options;
    options.size = size;
    options.seed = 13;
    WriteGeneratedHex(dir / name, options);
    return dir / name;
  }

  // The names the run left in dir.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// --- Records ----------------------------------------------------------------

TEST_F(FlashReportTest, AppendsOneRecordPerRunWithTheFileTheUnitAndTheVerdict) {
  const fs::path firmware = Firmware(8 * 1024);
  const fs::path report = dir / "bench.jsonl";
  const std::string absent = (dir / "absent.hex").string();
  struct Run {
    std::vector<std::string> arguments;
    int status;
    const char* verdict;
  };
  const std::vector<Run> runs = {
      {{"--firmware", firmware.string()}, 0, "updated"},
      {{"--firmware", firmware.string(), "--virtual-fault", "bad-flash"}, 76, "verification-failed"},
      {{"--firmware", absent}, 66, "file-missing"},
  };
  for (const Run& r : runs) {
    std::vector<std::string> arguments = {"--virtual-unit", "--report", report.string()};
    arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
    const ChildResult run = RunChild(FLASH, arguments);
    EXPECT_EQ(run.status, r.status) << run.out << run.err;
  }

  const std::vector<json> records = JsonLines(report);
  ASSERT_EQ(records.size(), runs.size()) << ReadText(report);
  const std::string sha256 = Sha256Sum(firmware);
  ASSERT_EQ(sha256.size(), 64u);
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(records[i].dump());
    const json& record = records[i];
    EXPECT_TRUE(std::regex_match(record.at("time").get<std::string>(), utc));
    EXPECT_EQ(record.at("verdict"), runs[i].verdict);
    EXPECT_EQ(record.at("status"), runs[i].status);
    EXPECT_GE(record.at("duration_s").get<double>(), 0.0);
    EXPECT_EQ("kelvox-flash " + record.at("tool_version").get<std::string>() + "\n",
              RunChild(FLASH, {"--version"}).out);
    // The single virtual unit names no serial; its record says it is virtual.
    EXPECT_EQ(record.at("port"), "virtual");
    EXPECT_TRUE(record.at("serial").is_null());
  }
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(records[i].dump());
    EXPECT_EQ(records[i].at("firmware"), firmware.string());
    EXPECT_EQ(records[i].at("firmware_sha256"), sha256);
    EXPECT_EQ(records[i].at("bootloader"), "1.10");
    // The range starts in the image area and holds the file's 8 KiB; the
    // address and the CRC as people read them, in hex.
    const std::string start = records[i].at("check_start").get<std::string>();
    EXPECT_TRUE(std::regex_match(start, std::regex("0x[0-9A-F]{8}"))) << start;
    EXPECT_GE(std::stoul(start, nullptr, 16), 0x9D000000u);
    EXPECT_GE(records[i].at("check_length").get<std::uint32_t>(), 8u * 1024u);
    EXPECT_TRUE(std::regex_match(records[i].at("check_crc").get<std::string>(), std::regex("0x[0-9A-F]{4}")));
  }
  EXPECT_EQ(records[0].at("check_crc"), records[1].at("check_crc"));
  // The file missing: nothing to sum, and no unit was asked.
  for (const char* key : {"firmware_sha256", "check_start", "check_length", "check_crc", "bootloader"}) {
    EXPECT_TRUE(records[2].at(key).is_null()) << key;
  }
  EXPECT_EQ(records[2].at("firmware"), absent);
}

// The record's SHA-256, range and CRC are those of the image the unit holds,
// from the load that gave the unit its bytes.
TEST_F(FlashReportTest, TheRecordNamesTheImageTheUnitHolds) {
  const fs::path firmware = Firmware(40 * 1024);
  const fs::path report = dir / "unit.jsonl";
  const fs::path dump = dir / "flash.bin";
  const ChildResult run = RunChild(FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--report",
                                           report.string(), "--save-flash", dump.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<json> records = JsonLines(report);
  ASSERT_EQ(records.size(), 1u);
  const std::string flash = ReadText(dump);
  constexpr std::uint32_t IMAGE_BASE = 0x9D000000u;
  const std::uint32_t start = std::stoul(records[0].at("check_start").get<std::string>(), nullptr, 16);
  const std::uint32_t length = records[0].at("check_length").get<std::uint32_t>();
  ASSERT_GE(start, IMAGE_BASE);
  ASSERT_LE(start - IMAGE_BASE + length, flash.size());
  char crc[8];
  std::snprintf(crc, sizeof crc, "0x%04X",
                Crc16(reinterpret_cast<const std::uint8_t*>(flash.data()) + (start - IMAGE_BASE), length));
  EXPECT_EQ(records[0].at("check_crc"), crc);
  EXPECT_EQ(records[0].at("firmware_sha256"), Sha256Sum(firmware));
  std::vector<std::uint8_t> image;
  std::string error;
  ASSERT_TRUE(DecodeHexImage(ReadText(firmware), image, &error)) << error;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), flash.end(), [](std::uint8_t a, char b) {
    return a == static_cast<std::uint8_t>(b);
  })) << "the unit holds another image than the file's";
}

// The chosen unit's record names it as the listing does: a serial, and no
// port for a unit with no USB parent.
// Started with standard input, output or error closed, the tool must not
// take that descriptor for its dump or its record and write its log there.
TEST_F(FlashReportTest, AClosedStandardDescriptorTakesNoOutputFile) {
  const fs::path firmware = Firmware(4 * 1024);
  for (const char* closed : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("descriptor ") + closed + " closed");
    const fs::path report = dir / "bench.jsonl";
    const fs::path dump = dir / "flash.bin";
    const ChildResult run =
        RunChild("/bin/bash", {"-c", std::string("exec ") + closed + ">&-; exec \"$0\" \"$@\"", FLASH,
                               "--virtual-unit", "--firmware", firmware.string(), "--report", report.string(),
                               "--save-flash", dump.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(JsonLines(report).size(), 1u) << ReadText(report);
    EXPECT_EQ(fs::file_size(dump), 0x500000u);
    EXPECT_THAT(ReadText(dump), Not(HasSubstr("Loading Hex file")));
    fs::remove(report);
    fs::remove(dump);
  }
}

// What --json prints is the record the report and the history keep, its
// time and duration included: a run's verdict falls once.
TEST_F(FlashReportTest, TheJsonRecordIsTheOneTheReportAndTheHistoryKeep) {
  const fs::path firmware = Firmware(8 * 1024);
  const fs::path report = dir / "unit.jsonl";
  const std::string history = (dir / "history.sqlite").string();
  const std::vector<std::vector<std::string>> runs = {
      {"--firmware", firmware.string()},
      {"--firmware", firmware.string(), "--virtual-fault", "bad-flash"},
      {"--firmware", firmware.string(), "--dry-run"},
      {"--firmware", (dir / "absent.hex").string()},
  };
  std::vector<std::string> printed;
  for (const std::vector<std::string>& r : runs) {
    std::vector<std::string> arguments = {"--virtual-unit", "--json",    "--report",
                                          report.string(),  "--history", history};
    arguments.insert(arguments.end(), r.begin(), r.end());
    const ChildResult run = RunChild(FLASH, arguments);
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty()) << run.err;
    printed.push_back(out.back());
  }
  const std::vector<std::string> kept = Lines(ReadText(report));
  ASSERT_EQ(kept.size(), runs.size());
  const ChildResult rows = RunChild(FLASH, {"history", "--json", "--history", history});
  std::vector<std::string> found = Lines(rows.out);
  std::reverse(found.begin(), found.end());  // newest first
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(printed[i], kept[i]);
    EXPECT_EQ(found.at(i), kept[i]);
  }
}

TEST_F(FlashReportTest, ARecordNamesTheUnitThatWasFlashed) {
  const fs::path firmware = Firmware(8 * 1024);
  const fs::path report = dir / "bench.jsonl";
  const ChildResult run = RunChild(FLASH, {"--virtual-units", "3", "--serial", "VIRTUAL-0002", "--firmware",
                                           firmware.string(), "--report", report.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<json> records = JsonLines(report);
  ASSERT_EQ(records.size(), 1u) << ReadText(report);
  EXPECT_EQ(records[0].at("serial"), "VIRTUAL-0002");
  EXPECT_EQ(records[0].at("port"), "virtual");
  EXPECT_EQ(records[0].at("verdict"), "updated");
}

TEST_F(FlashReportTest, AReportFileThatCannotBeWrittenStopsTheToolBeforeTheUnitIsTouched) {
  const fs::path firmware = Firmware(8 * 1024);
  const fs::path fifo = dir / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path report;
    const char* why;
    int status = 73;
  };
  const std::vector<Case> cases = {
      {dir, "is a directory"},
      {dir / "no-such-dir" / "report.jsonl", "No such file or directory"},
      {fifo, "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      // A record would spoil the file it flashes: a usage error.
      {firmware, "it is the firmware file", 64},
  };
  const fs::path saved = dir / "saved.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.string());
    const ChildResult run = RunChild(FLASH, {"--virtual-unit", "--firmware", firmware.string(),
                                             "--save-flash", saved.string(), "--report", c.report.string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "") << "the run started";
    EXPECT_THAT(run.err, HasSubstr("kelvox-flash: --report " + c.report.string() + ": "));
    EXPECT_THAT(run.err, HasSubstr(c.why));
  }
  // Nothing left behind: neither the dump nor a file beside it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"firmware.hex", "report.fifo"}));
}

// --- Interrupts -------------------------------------------------------------

struct InterruptCase {
  const char* name;
  int signal;
  std::vector<std::string> fault;  // extra arguments
  const char* trigger;             // the output after which the signal is sent (a regex)
  int status;
  std::string state;  // what standard error says of the unit
  bool barDrawn;      // the signal comes after the bar was drawn
  // The tool starts with the signal blocked, as a parent that forked while
  // it held signals back leaves it.
  bool blockedOnEntry = false;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class FlashInterruptTest : public FlashReportTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(FlashInterruptTest, EndsCleanlySaysWhatTheUnitWasLeftAsAndKeepsNoHalfFile) {
  const InterruptCase c = GetParam();
  // With USB timing, writing 128 KiB takes seconds: the signal comes mid-write.
  const fs::path firmware = Firmware(128 * 1024);
  const fs::path report = dir / "bench.jsonl";
  const fs::path saved = dir / "saved.bin";
  std::vector<std::string> arguments = {"--virtual-unit", "--usb-timing",  "--firmware",   firmware.string(),
                                        "--report",       report.string(), "--save-flash", saved.string()};
  arguments.insert(arguments.end(), c.fault.begin(), c.fault.end());

  sigset_t blocked;
  sigemptyset(&blocked);
  if (c.blockedOnEntry) sigaddset(&blocked, c.signal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const ChildResult run =
      RunChildSignalledOn(FLASH, arguments, ChildOutput::Terminal, std::regex(c.trigger), c.signal);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(c.state));
  EXPECT_THAT(run.out, Not(HasSubstr("Programming completed")));
  // The terminal's line is clean again: the bar that was drawn is gone.
  if (c.barDrawn) {
    EXPECT_THAT(run.out, HasSubstr("\r["));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\r +\r$)"))) << "the bar's line was left open";
  } else {
    EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
  }

  const std::vector<json> records = JsonLines(report);
  ASSERT_EQ(records.size(), 1u) << ReadText(report);
  EXPECT_EQ(records[0].at("verdict"), "interrupted");
  EXPECT_EQ(records[0].at("status"), c.status);
  // No dump under its name, and nothing beside it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"bench.jsonl", "firmware.hex"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashInterruptTest,
    ::testing::Values(InterruptCase{"sigint_while_writing",
                                    SIGINT,
                                    {},
                                    // the writing began, and the bar is up
                                    R"(Write Flash\.\.\.\n[\s\S]*\r\[)",
                                    130,
                                    "interrupted (SIGINT): the unit is erased and partly written; "
                                    "it keeps its bootloader and must be flashed again",
                                    true},
                      // A unit that never answers its version request is never erased.
                      InterruptCase{"sigterm_before_the_erase",
                                    SIGTERM,
                                    {"--virtual-fault", "silent"},
                                    R"(Connecting Device\.\.\.\n)",
                                    143,
                                    "terminated (SIGTERM): the unit was not changed",
                                    false},
                      // The SSH session a bench ran the tool from goes away.
                      InterruptCase{"sighup_while_writing",
                                    SIGHUP,
                                    {},
                                    R"(Write Flash\.\.\.\n[\s\S]*\r\[)",
                                    129,
                                    "hung up (SIGHUP): the unit is erased and partly written; "
                                    "it keeps its bootloader and must be flashed again",
                                    true},
                      InterruptCase{"sigquit_before_the_erase",
                                    SIGQUIT,
                                    {"--virtual-fault", "silent"},
                                    R"(Connecting Device\.\.\.\n)",
                                    131,
                                    "quit (SIGQUIT): the unit was not changed",
                                    false},
                      InterruptCase{"sigterm_inherited_blocked",
                                    SIGTERM,
                                    {"--virtual-fault", "silent"},
                                    R"(Connecting Device\.\.\.\n)",
                                    143,
                                    "terminated (SIGTERM): the unit was not changed",
                                    false,
                                    true}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

// Every other signal that would end the process ends a run as SIGTERM does,
// with 128 + its number: mid-write, or before the erase.
InterruptCase EndedBy(const char* name, const char* signalName, int signal, int status, bool whileWriting) {
  const std::string state =
      std::string("ended (") + signalName + "): " +
      (whileWriting ? "the unit is erased and partly written; it keeps its bootloader and "
                      "must be flashed again"
                    : "the unit was not changed");
  if (whileWriting) return {name, signal, {}, R"(Write Flash\.\.\.\n[\s\S]*\r\[)", status, state, true};
  return {name, signal, {"--virtual-fault", "silent"}, R"(Connecting Device\.\.\.\n)", status, state, false};
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndingSignal, FlashInterruptTest,
    ::testing::Values(EndedBy("while_writing_sigusr1", "SIGUSR1", SIGUSR1, 138, true),
                      EndedBy("before_the_erase_sigusr2", "SIGUSR2", SIGUSR2, 140, false),
                      EndedBy("before_the_erase_sigalrm", "SIGALRM", SIGALRM, 142, false),
                      EndedBy("before_the_erase_sigstkflt", "SIGSTKFLT", SIGSTKFLT, 144, false),
                      EndedBy("before_the_erase_sigxcpu", "SIGXCPU", SIGXCPU, 152, false),
                      EndedBy("while_writing_sigxfsz", "SIGXFSZ", SIGXFSZ, 153, true),
                      EndedBy("before_the_erase_sigvtalrm", "SIGVTALRM", SIGVTALRM, 154, false),
                      EndedBy("before_the_erase_sigprof", "SIGPROF", SIGPROF, 155, false),
                      EndedBy("before_the_erase_sigio", "SIGIO", SIGIO, 157, false),
                      EndedBy("before_the_erase_sigpwr", "SIGPWR", SIGPWR, 158, false)),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace

// --- One word per verdict ------------------------------------------------------

// The words the summary table of a run of several gives each unit, by serial.
std::map<std::string, std::string> SummaryWords(const std::string& out) {
  std::map<std::string, std::string> words;
  const std::regex row(R"(\n  \S+ +(VIRTUAL-\d+) +([a-z-]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it) {
    words[(*it)[1]] = (*it)[2];
  }
  return words;
}

TEST_F(FlashReportTest, TheRecordTheTableAndTheHelpGiveEachStatusTheSameWord) {
  const fs::path firmware = Firmware(8 * 1024);
  const fs::path report = dir / "bench.jsonl";
  const std::string help = RunChild(FLASH, {"--help"}).out;
  // The help's exit section names each status before its word; statuses of
  // one word stand together ("129 130 131 143 interrupted").
  std::map<int, std::string> helpWords;
  const std::size_t section = help.find("\nExit status");
  ASSERT_NE(section, std::string::npos) << help;
  const std::string named = help.substr(section, help.find("\nWith ", section) - section);
  const std::regex helpItem(R"(((?:\d+ )+)([a-z-]+))");
  for (auto it = std::sregex_iterator(named.begin(), named.end(), helpItem); it != std::sregex_iterator();
       ++it) {
    std::istringstream numbers((*it)[1].str());
    for (int status = 0; numbers >> status;) helpWords[status] = (*it)[2];
  }
  for (const int status : {0,   64,  65,  66,  69,  70,  73,  74,  75,  76,  129, 130,
                           131, 138, 140, 142, 143, 144, 152, 153, 154, 155, 157, 158}) {
    EXPECT_EQ(helpWords.count(status), 1u) << "--help names no word for " << status;
  }

  // A silent unit's record and row say "no-response" with 74 (silent_unit_test.cpp).
  EXPECT_EQ(helpWords[74], "no-response");

  // Runs of several units, whose children write the records the table sums up.
  for (const std::vector<std::string>& fault :
       {std::vector<std::string>{}, {"--virtual-fault", "bad-flash"}}) {
    std::vector<std::string> arguments = {"--all",    "--virtual-units", "2", "--firmware", firmware.string(),
                                          "--report", report.string()};
    arguments.insert(arguments.end(), fault.begin(), fault.end());
    const std::size_t before = fs::exists(report) ? JsonLines(report).size() : 0;
    const ChildResult run = RunChild(FLASH, arguments);
    const std::map<std::string, std::string> table = SummaryWords(run.out);
    EXPECT_EQ(table.size(), 2u) << run.out;
    const std::vector<json> records = JsonLines(report);
    ASSERT_EQ(records.size(), before + 2) << run.out;
    for (std::size_t i = before; i < records.size(); ++i) {
      const json& record = records[i];
      const auto row = table.find(record.at("serial").get<std::string>());
      ASSERT_NE(row, table.end()) << run.out;
      EXPECT_EQ(row->second, record.at("verdict")) << run.out;
      EXPECT_EQ(helpWords[record.at("status").get<int>()], record.at("verdict"));
      EXPECT_EQ(run.status == 0, record.at("status") == 0);
    }
  }
  // And a single run's.
  RunChild(FLASH,
           {"--virtual-unit", "--report", report.string(), "--firmware", (dir / "absent.hex").string()});
  const std::vector<json> records = JsonLines(report);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().at("verdict"), helpWords[66]);
}

// --- A pinned release ------------------------------------------------------------

// One unit's run checks the pin at the window's load, on the bytes it then
// writes: refused there, the unit unopened, and the record names the file
// the load read. A line checks it at its own load, before it waits for or
// starts anything: refused at once, with nothing opened.
TEST_F(FlashReportTest, AFileWhoseSha256IsNotThePinnedOneIsRefusedBeforeAnyUnitInEveryMode) {
  const fs::path firmware = Firmware(8 * 1024);
  const std::string sha256 = Sha256Sum(firmware);
  const std::string other(64, 'a');
  const fs::path report = dir / "line.jsonl";
  const ChildResult pinned =
      RunChild(FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--expect-sha256", sha256});
  EXPECT_EQ(pinned.status, 0) << pinned.out << pinned.err;
  const struct {
    std::vector<std::string> mode;
    bool line;
  } modes[] = {
      {{"--virtual-unit", "-v"}, false},
      {{"--virtual-unit", "--wait", "-v"}, false},
      {{"--virtual-units", "2", "--all"}, true},
      {{"--all", "--wait=5"}, true},
      {{"--continuous"}, true},
  };
  for (const auto& m : modes) {
    std::vector<std::string> arguments = {"--firmware", firmware.string(), "--expect-sha256",
                                          other,        "--report",        report.string()};
    arguments.insert(arguments.end(), m.mode.begin(), m.mode.end());
    const ChildResult run = RunChild(FLASH, arguments);
    std::string mode;
    for (const std::string& word : m.mode) mode += word + " ";
    SCOPED_TRACE(mode);
    EXPECT_EQ(run.status, 65) << run.out << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr("its SHA-256 is " + sha256));
    EXPECT_THAT(run.err, ::testing::HasSubstr(", not the expected " + other));
    if (m.line) {
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(report)) << "nothing was opened, let alone a unit";
      continue;
    }
    EXPECT_THAT(run.err, ::testing::HasSubstr("The unit was not touched"));
    EXPECT_THAT(run.out, Not(HasSubstr("Open Device...")));
    EXPECT_THAT(run.err, Not(HasSubstr("request "))) << "the unit was asked something";
    const std::vector<json> records = JsonLines(report);
    ASSERT_EQ(records.size(), 1u) << ReadText(report);
    EXPECT_EQ(records[0].at("verdict"), "file-refused");
    EXPECT_EQ(records[0].at("firmware_sha256"), sha256) << "the record names the file the load read";
    fs::remove(report);
  }
}
