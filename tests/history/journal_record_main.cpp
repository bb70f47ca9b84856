// kelvox-journal-record: one verdict of a real unit with this serial written
// through the line's own writer, to the history at HISTORY and to the
// journal, as a bench's run writes it, and its --report line on standard
// output. For the plant's journal test.
// Usage: kelvox-journal-record HISTORY SERIAL
#include <cstdio>

#include "history_fixture.h"
#include "line/verdict/run_report.h"
#include "line/verdict/verdict_history.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvox-journal-record HISTORY SERIAL\n");
    return 64;
  }
  LineOptions options;
  options.historyPath = argv[1];
  VerdictHistory history(options);
  UnitRecord record = SampleRecord(1, argv[2]);
  record.time = UtcTimestamp();
  std::string why;
  if (history.Write(record, &why)) {
    std::fputs(ReportLine(record).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "kelvox-journal-record: %s\n", why.c_str());
  return 1;
}
