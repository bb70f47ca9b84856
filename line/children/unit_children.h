#pragma once
// Runs kelvox-flash as one child process per unit and reads what each
// prints as it comes, and the events it sends on a descriptor of their own
// (the child's EVENTS_FD). A child that crashes is reaped like any other; one
// that says nothing for too long is killed, so no child can hold the others'
// run up, and none takes another with it. A child can be started ahead of
// its work, waiting for a line on its standard input (its unit's node), so
// that the work does not wait for a process to start.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line/children/line_splitter.h"

// How a child ended.
struct ChildEnd {
  enum class How {
    Exited,      // status holds its exit status
    Crashed,     // a signal ended it (signal)
    Hung,        // it said nothing for too long and was killed
    NotStarted,  // it could not be started
  };
  How how = How::NotStarted;
  int status = -1;
  int signal = 0;
  std::chrono::steady_clock::duration took{};  // from its start to its end
};

class UnitChildren {
 public:
  using Clock = std::chrono::steady_clock;
  // Called from Pump; they may not start children.
  struct Hooks {
    // One whole line of the child's standard output or error, without its end.
    std::function<void(std::size_t child, std::string_view line, bool error)> line;
    // One whole line of its events.
    std::function<void(std::size_t child, std::string_view line)> event;
    std::function<void(std::size_t child, const ChildEnd& end)> ended;
  };

  // silence: how long a child may print nothing before it counts as hung.
  UnitChildren(Hooks hooks, Clock::duration silence);
  ~UnitChildren();  // kills and reaps the children still running
  UnitChildren(const UnitChildren&) = delete;
  UnitChildren& operator=(const UnitChildren&) = delete;

  // The descriptor a child's events come on.
  static constexpr int EVENTS_FD = 3;

  // Starts executable with arguments (after argv[0], which is name); standard
  // input is /dev/null. Returns the child's number, 0 for the first; one that
  // cannot be started has ended (NotStarted) before this returns.
  std::size_t Start(const std::string& executable, const std::string& name,
                    const std::vector<std::string>& arguments);
  // As Start, but standard input is the parent's to write: the child waits
  // for Hand, and is not watched for silence until then.
  std::size_t StartWaiting(const std::string& executable, const std::string& name,
                           const std::vector<std::string>& arguments);
  // Gives a waiting child its line and ends its input; from now on it runs,
  // watched as any child, its time counted from here. False when it could
  // not take it: it has ended, or is ending.
  bool Hand(std::size_t child, std::string_view line);
  // The children running, those still waiting for their line left out.
  std::size_t Running() const;
  // Waits at most wait for output, or until one of wakers is readable (they
  // are watched, never read), hands on each whole line, reaps the children
  // that ended and kills those silent for too long.
  void Pump(std::chrono::milliseconds wait, std::span<const int> wakers = {});
  // Passes signal on to every running child and ends the input of every
  // waiting one, which then ends; from then on one silent for grace is
  // killed.
  void Signal(int signal, Clock::duration grace);

 private:
  static constexpr int STREAMS = 3;
  enum Stream { OUT, ERR, EVENTS };

  struct Child {
    pid_t pid = -1;
    // Standard output, standard error and the events; -1 once at their end.
    int fds[STREAMS] = {-1, -1, -1};
    // Readable once the child has ended, so that a child whose streams
    // closed is reaped as soon as it exits, not at the next look.
    int pidfd = -1;
    int input = -1;  // a waiting child's standard input, the parent's end
    LineSplitter lines[STREAMS];
    Clock::time_point started;
    Clock::time_point lastHeard;
    bool hung = false;
    bool running = false;
    bool waiting = false;  // for its line, on input
  };

  std::size_t Launch(const std::string& executable, const std::string& name,
                     const std::vector<std::string>& arguments, bool waiting);
  // Closes a waiting child's input: it runs, watched, from now on.
  void EndInput(Child& child);
  void Read(std::size_t index, int stream);
  void HandOn(std::size_t index, int stream, std::string_view line);
  void Reap(std::size_t index);
  void End(std::size_t index, ChildEnd end);

  Hooks m_hooks;
  Clock::duration m_silence;
  std::vector<Child> m_children;
};
