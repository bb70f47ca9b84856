/*
 * Judges a range of updates under drawn faults and folds the results into one CampaignTally.
 * RunCampaign runs them in this process for a single job, or else forks a child per update and
 * reads its tally back as text through a pipe. On both paths an update passes through
 * DrawFaultPlan, RunUpdate and Judge. A plan follows from seed and index alone, so the parent can
 * redraw it to describe a child that ended badly. Children are collected as they end, so the order
 * of problems can differ between parallel runs.
 */
#include "tests/fault/fault_campaign.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/fault/update_run.h"

namespace {

// Judges one update by the rules that must hold whatever the faults were.
CampaignTally Judge(const FaultPlan& plan, const UpdateOutcome& outcome) {
  CampaignTally tally;
  tally.updates = 1;
  for (FaultKind kind : plan.kinds) ++tally.faultsDrawn[static_cast<int>(kind)];
  tally.queuedMet = outcome.queuedApplied ? 1 : 0;
  const std::string what =
      plan.Describe() + " -> \"" + outcome.verdict + "\"" +
      (outcome.flashMatches ? ", flash equals the file" : ", flash differs from the file") +
      (plan.foreignEveryKthRead > 0 ? ", foreign answers handed: " + std::to_string(outcome.foreignAnswers)
                                    : "") +
      (plan.queued ? std::string(outcome.queuedApplied ? ", queued answer read" : ", queued answer not met")
                   : "");
  const bool known = outcome.verdict == VERDICT_SUCCESS || outcome.verdict == VERDICT_MISMATCH ||
                     outcome.verdict == VERDICT_SILENCE;
  // The order of the branches matters: a false verdict counts as such even if the run also showed
  // several boxes. One branch is taken per update, so successes, failures, the two false verdicts
  // and unexpected endings add up to the updates run.
  if (outcome.FalseSuccess()) {
    ++tally.falseSuccesses;
    tally.problems.push_back("false success: " + what);
  } else if (outcome.FalseMismatch()) {
    ++tally.falseMismatches;
    tally.problems.push_back("false \"Verification failed\": " + what);
  } else if (!outcome.ended || outcome.boxes != 1 || !known) {
    ++tally.unexpected;
    tally.problems.push_back("unexpected ending (" + std::to_string(outcome.boxes) + " boxes): " + what);
  } else if (!outcome.Success() && plan.kinds.empty()) {
    // With no fault drawn nothing excuses a failure, so even a properly shown one is a problem.
    ++tally.unexpected;
    tally.problems.push_back("failure without a fault: " + what);
  } else if (outcome.Success()) {
    ++tally.successes;
  } else {
    // A fault was drawn and the tool reported failure in one known box, which is an acceptable
    // result and leaves no problem line.
    ++tally.failures;
  }
  return tally;
}

CampaignTally RunSequentially(const CampaignSettings& settings, int stride, int offset) {
  CampaignTally tally;
  // The offset picks the starting index and the stride the step: first 4, count 4, stride 2,
  // offset 1 gives 5 and 7.
  for (int i = settings.first + offset; i < settings.first + settings.count; i += stride) {
    const FaultPlan plan = DrawFaultPlan(settings.seed, i);
    const UpdateOutcome outcome = RunUpdate(plan, settings.watchdog, settings.virtualTime);
    const CampaignTally one = Judge(plan, outcome);
    if (settings.verbose) {
      std::string log;
      const std::string& text = outcome.log;
      // Line ends at the tail are cut. For a log with nothing else in it find_last_not_of gives
      // npos, and npos + 1 wraps to 0, so substr yields an empty text.
      for (char c : text.substr(0, text.find_last_not_of("\r\n") + 1)) {
        if (c != '\r') log += c == '\n' ? std::string("\n    ") : std::string(1, c);
      }
      std::fprintf(stderr, "%s -> %s (%lld ms)\n    %s\n", plan.Describe().c_str(), outcome.verdict.c_str(),
                   static_cast<long long>(outcome.took.count()), log.c_str());
    }
    tally.Add(one);
  }
  return tally;
}

// A tally travels from a child as one line of numbers, then its problems.
std::string Serialise(const CampaignTally& t) {
  std::ostringstream out;
  // The order of the numbers is the format: Deserialise reads them back by position, so a new
  // counter goes into both at the same place, and into Add. A problem must hold no newline, as
  // each line comes back as one entry.
  out << t.updates << ' ' << t.successes << ' ' << t.failures << ' ' << t.falseSuccesses << ' '
      << t.falseMismatches << ' ' << t.unexpected << ' ' << t.queuedMet;
  for (int n : t.faultsDrawn) out << ' ' << n;
  out << '\n';
  for (const std::string& p : t.problems) out << p << '\n';
  return out.str();
}

bool Deserialise(const std::string& text, CampaignTally& t) {
  std::istringstream in(text);
  // A child that died before writing leaves an empty text, which fails here at the first number.
  if (!(in >> t.updates >> t.successes >> t.failures >> t.falseSuccesses >> t.falseMismatches >>
        t.unexpected >> t.queuedMet)) {
    return false;
  }
  for (int& n : t.faultsDrawn) {
    if (!(in >> n)) return false;
  }
  std::string line;
  // Takes the rest of the number line; without it the first problem would be an empty string.
  std::getline(in, line);
  while (std::getline(in, line)) t.problems.push_back(line);
  return true;
}

// Runs one update in a child process of its own and hands back its tally
// through a pipe; a child that dies (its watchdog, a sanitizer, a crash)
// loses only its own update.
struct Child {
  int index = 0;
  // Read end of the child's pipe, held by the parent until CollectChild closes it.
  int fd = -1;
};

pid_t StartChild(const CampaignSettings& settings, int index, Child& child) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("fault campaign: pipe");
    std::exit(71);  // NOLINT(concurrency-mt-unsafe): the campaign's parent runs no threads
  }
  // Fork copies unwritten stdio text into the child, where a later flush could print it a second
  // time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fault campaign: fork");
    std::exit(71);  // NOLINT(concurrency-mt-unsafe): the campaign's parent runs no threads
  }
  if (pid == 0) {
    close(fds[0]);
    CampaignSettings one = settings;
    one.first = index;
    one.count = 1;
    // Calling RunSequentially directly bypasses the jobs setting, so a child forks no campaign
    // children of its own.
    const std::string text = Serialise(RunSequentially(one, 1, 0));
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = write(fds[1], text.data() + sent, text.size() - sent);
      // A nonzero exit makes CollectChild discard whatever part of the tally got through.
      if (n <= 0) _exit(72);
      sent += static_cast<std::size_t>(n);
    }
    // Ends without exit handlers or a stdio flush, which belong to the parent. Status 0 is reached
    // only after the whole text is written.
    _exit(0);
  }
  // While the parent held this end open, the read loop in CollectChild would never see the end of
  // the data. Closing it now also keeps later children from inheriting it.
  close(fds[1]);
  child = Child{index, fds[0]};
  return pid;
}

CampaignTally CollectChild(const CampaignSettings& settings, const Child& child, int status) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.fd);
  CampaignTally tally;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Deserialise(received, tally)) return tally;
  const FaultPlan plan = DrawFaultPlan(settings.seed, child.index);
  // Deserialise may have filled some fields before it failed.
  tally = CampaignTally{};
  tally.updates = 1;
  for (FaultKind kind : plan.kinds) ++tally.faultsDrawn[static_cast<int>(kind)];
  ++tally.unexpected;
  // This is the raw wait status, not the exit code: on Linux exit code 72 shows as 18432.
  tally.problems.push_back("no end (process status " + std::to_string(status) + "): " + plan.Describe());
  return tally;
}

CampaignTally RunInChildren(const CampaignSettings& settings) {
  std::map<pid_t, Child> running;
  CampaignTally tally;
  int next = settings.first;
  const int end = settings.first + settings.count;
  while (next < end || !running.empty()) {
    // Tops up to the job limit: with 4 jobs and 10 updates four start at once, then one more for
    // each that ends.
    while (next < end && static_cast<int>(running.size()) < settings.jobs) {
      Child child;
      const pid_t pid = StartChild(settings, next++, child);
      running.emplace(pid, child);
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    const auto done = running.find(pid);
    // A failed waitpid returns -1, which is no key in the map, so errors end up here too.
    if (done == running.end()) {
      std::perror("fault campaign: waitpid");
      std::exit(71);  // NOLINT(concurrency-mt-unsafe): the campaign's parent runs no threads
    }
    // Its tally is a few lines, well within a pipe's buffer, so the child
    // could write it all and end before it is read here.
    tally.Add(CollectChild(settings, done->second, status));
    // The system may hand out a reaped pid again, and emplace would not replace an old entry under
    // it.
    running.erase(done);
  }
  return tally;
}

}  // namespace

void CampaignTally::Add(const CampaignTally& other) {
  updates += other.updates;
  successes += other.successes;
  failures += other.failures;
  falseSuccesses += other.falseSuccesses;
  falseMismatches += other.falseMismatches;
  unexpected += other.unexpected;
  queuedMet += other.queuedMet;
  for (int i = 0; i < FAULT_KIND_COUNT; ++i) faultsDrawn[i] += other.faultsDrawn[i];
  problems.insert(problems.end(), other.problems.begin(), other.problems.end());
}

std::string CampaignTally::Summary() const {
  int drawn = 0;
  for (int n : faultsDrawn) drawn += n;
  std::string text = "updates run: " + std::to_string(updates) + "\nfaults drawn: " + std::to_string(drawn);
  for (int i = 0; i < FAULT_KIND_COUNT; ++i) {
    text += "\n  " + std::string(FaultKindName(static_cast<FaultKind>(i))) + ": " +
            std::to_string(faultsDrawn[i]);
    // A queued answer can be drawn and yet not be met, for instance when its retry never happens,
    // so both numbers are shown.
    if (static_cast<FaultKind>(i) == FaultKind::QueuedBeforeSend) {
      text += " (reached the tool in " + std::to_string(queuedMet) + ")";
    }
  }
  text += "\nsuccesses: " + std::to_string(successes) + "\nfailures: " + std::to_string(failures) +
          "\nfalse successes: " + std::to_string(falseSuccesses) +
          "\nfalse \"Verification failed\": " + std::to_string(falseMismatches) +
          "\nunexpected endings: " + std::to_string(unexpected);
  for (const std::string& p : problems) text += "\n" + p;
  return text + "\n";
}

CampaignTally RunCampaign(const CampaignSettings& settings) {
  // Values below 1 also land here, so RunInChildren can count on a limit of at least two.
  if (settings.jobs <= 1) return RunSequentially(settings, 1, 0);
  return RunInChildren(settings);
}
