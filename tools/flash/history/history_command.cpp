/*
 * Answers one history query from start to finish: the arguments are read as plain text, checked
 * and turned into a filter, and only then is the history looked for and opened for reading. One
 * path checks the chain of the rows; the other fetches the matching entries and prints them as a
 * table or as report lines. Answers go to out and complaints to err, and the return value is the
 * process's exit status.
 */
#include "tools/flash/history/history_command.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/option_reader.h"
#include "history/history_chain.h"
#include "history/history_query.h"
#include "line/children/flash_program.h"
#include "line/verdict/exit_status.h"
#include "line/verdict/run_report.h"
#include "line/verdict/verdict_history.h"

namespace {

constexpr const char* USAGE =
    R"(Usage: kelvox-flash history [OPTIONS]

Shows what this bench's history holds: each unit's runs, newest first, as a
table, or as JSON records one a line, as a report file holds them (--json);
or checks that no row was changed, removed, put out of order or added since
it was written.

      --history FILE      the history to read (default: the bench's own)
  -s, --serial TEXT       the runs of the unit with this serial number
      --sha256 HEX        the runs that flashed the file of this SHA-256
      --since TIME        the runs from TIME on (UTC: 2027-01-04T16:05)
      --until TIME        the runs before TIME
      --verdict WORD      the runs that ended so (updated, no-response, ...)
      --limit N           the newest N runs only
      --json              one JSON record a line, as a report file holds them
      --verify            check the chain of the rows; name the first bad one
  -h, --help              show this help and exit
)";

// The arguments as typed. An empty text counts as an option not given, which is how ReadFilter
// knows what to leave out of the filter.
struct HistoryArguments {
  bool help = false;
  bool json = false;
  bool verify = false;
  std::string path;
  std::string serial, sha256, since, until, verdict, limit;
};

// The filter the arguments ask for, or why they are not one.
std::string ReadFilter(const HistoryArguments& given, HistoryFilter& filter) {
  if (!given.serial.empty()) filter.serial = given.serial;
  if (!given.sha256.empty()) {
    // Uppercase digits are refused, not folded: the 64 characters must already be lowercase.
    if (given.sha256.size() != 64 || given.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
      return "bad --sha256 '" + given.sha256 + "' (64 lowercase hex digits)";
    filter.sha256 = given.sha256;
  }
  // Both time options go through the same check. The tuples hold pointers, so writing through
  // field sets filter.since or filter.until directly.
  for (const auto& [option, text, field] : {std::tuple{"--since", &given.since, &filter.since},
                                            std::tuple{"--until", &given.until, &filter.until}}) {
    if (text->empty()) continue;
    if (!IsHistoryTime(*text))
      return std::string("bad ") + option + " '" + *text + "' (UTC as 2027-01-04 or 2027-01-04T16:05:09)";
    *field = *text;
  }
  if (!given.verdict.empty()) {
    // "ready" is accepted on its own account, whether or not the exit table has a row with that
    // word.
    bool known = given.verdict == "ready";
    for (const ExitStatusRow& row : ExitStatuses()) known = known || row.word == given.verdict;
    if (!known) return "bad --verdict '" + given.verdict + "' (a word of the exit table, as the records say)";
    filter.verdict = given.verdict;
  }
  if (!given.limit.empty()) {
    std::int64_t limit = 0;
    const char* end = given.limit.data() + given.limit.size();
    const auto [stop, failure] = std::from_chars(given.limit.data(), end, limit);
    // from_chars stops at the first character that is no digit, so "10x" yields 10 but leaves stop
    // short of end and is refused. A number too large for 64 bits comes back as a failure, and 0
    // or -5 falls to the lower bound.
    if (failure != std::errc() || stop != end || limit < 1)
      return "bad --limit '" + given.limit + "' (from 1)";
    filter.limit = limit;
  }
  return {};
}

std::string Cell(const std::optional<std::string>& text) {
  return text.value_or("-");
}

void PrintTable(const std::vector<HistoryEntry>& found, std::ostream& out) {
  char line[512];
  // The column widths here and in the row format below must stay the same, or the headings no
  // longer stand over their columns. They are minimum widths: a longer serial pushes the rest of
  // its row to the right.
  std::snprintf(line, sizeof line, "%-24s  %-16s  %-10s  %-20s  %6s  %-12s  %s\n", "TIME", "SERIAL", "PORT",
                "VERDICT", "STATUS", "FIRMWARE", "RELEASE");
  out << line;
  for (const HistoryEntry& entry : found) {
    const UnitRecord& record = entry.record;
    // The strings made by Cell and substr are temporaries that live until this whole call ends, so
    // their c_str() pointers hold for snprintf but must not be kept beyond it. Only the first 12
    // digits of the hash are shown.
    std::snprintf(line, sizeof line, "%-24s  %-16s  %-10s  %-20s  %6d  %-12s  %s\n", record.time.c_str(),
                  Cell(record.serial).c_str(), Cell(record.port).c_str(), record.verdict.c_str(),
                  record.status, record.firmwareSha256 ? record.firmwareSha256->substr(0, 12).c_str() : "-",
                  Cell(record.signedRelease).c_str());
    out << line;
  }
}

// Prints the reason and hands the status back as an int, so that a caller can report and return in
// one statement.
int Fail(std::ostream& err, FlashExit status, const std::string& why) {
  err << PROGRAM << " history: " << why << '\n';
  return static_cast<int>(status);
}

}  // namespace

int RunHistoryCommand(std::span<const char* const> arguments, std::ostream& out, std::ostream& err) {
  HistoryArguments given;
  OptionReader reader;
  reader.Switch("-h,--help", given.help);
  reader.Value("--history", given.path);
  reader.Value("-s,--serial", given.serial);
  reader.Value("--sha256", given.sha256);
  reader.Value("--since", given.since);
  reader.Value("--until", given.until);
  reader.Value("--verdict", given.verdict);
  reader.Value("--limit", given.limit);
  reader.Switch("--json", given.json);
  reader.Switch("--verify", given.verify);
  HistoryFilter filter;
  // The reader was given references to the fields of given, so this call fills them in. An empty
  // text means that nothing was wrong, the same convention as ReadFilter's.
  std::string bad = reader.Read(arguments);
  if (bad.empty()) bad = ReadFilter(given, filter);
  // --json counts as a query too, since --verify prints a verdict and no records.
  const bool filtered = filter.serial || filter.sha256 || filter.since || filter.until || filter.verdict ||
                        filter.limit || given.json;
  if (bad.empty() && given.verify && filtered)
    bad = "option --verify checks the whole history; it takes no query";
  if (!bad.empty()) {
    err << PROGRAM << " history: " << bad << "\nTry '" << PROGRAM
        << " history --help' for more information.\n";
    return static_cast<int>(FlashExit::Usage);
  }
  // Comes after the checks, so --help beside a bad option, such as --limit 0, ends with the usage
  // error.
  if (given.help) {
    out << USAGE;
    return 0;
  }

  LineOptions options;
  options.historyPath = given.path;
  const std::string path = HistoryPathOf(options);
  std::error_code error;
  // With the error_code form a path that cannot be examined gives false instead of throwing, and
  // so ends with the same message as a missing one.
  if (!std::filesystem::exists(path, error))
    return Fail(err, FlashExit::FileMissing, path + ": no history there");
  HistoryStore store;
  std::string why;
  if (!store.OpenToRead(path, &why)) return Fail(err, FlashExit::FileMissing, path + ": " + why);
  if (given.verify) {
    ChainVerdict verdict;
    // False here means that the check could not be carried out. A chain that was read and found
    // broken is a verdict, and gets HistoryAltered below.
    if (!VerifyChain(store, verdict, &why)) return Fail(err, FlashExit::FileMissing, path + ": " + why);
    const bool intact = verdict.kind == ChainVerdict::Kind::Intact;
    (intact ? out : err) << (intact ? "" : std::string(PROGRAM) + " history: ") << path << ": "
                         << ChainVerdictText(verdict) << '\n';
    return static_cast<int>(intact ? FlashExit::Updated : FlashExit::HistoryAltered);
  }
  std::vector<HistoryEntry> found;
  // Finding no entry is not a failure: the table is then just its headings, --json prints nothing,
  // and the status is 0.
  if (!QueryHistory(store, filter, found, &why)) return Fail(err, FlashExit::FileMissing, path + ": " + why);
  if (!given.json) {
    PrintTable(found, out);
    return 0;
  }
  for (const HistoryEntry& entry : found) out << ReportLine(entry.record);
  return 0;
}
