#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/platform_front.h"

// Stands between the tool and a unit and bends the answers to one command:
// - AfterRetry: the unit's answer to the first try is held back until the
//   tool has sent its second try, then handed over ahead of the answer to it;
// - Duplicated: the unit's first answer to it is handed over twice;
// - BeforeRequest: a well-formed answer of that command (with the payload
//   given) is slipped in after the tool has built the request but before its
//   worker has sent it: the read that the tool's wake-up ends returns it.
// It also keeps the command of every request the tool wrote, in order.
class ShapedAnswers : public PlatformFront {
 public:
  enum class Shape { AfterRetry, Duplicated, BeforeRequest };

  ShapedAnswers(IHidPlatform& unit, std::uint8_t command, Shape shape,
                std::vector<std::uint8_t> payload = {});

  // The commands of the requests written so far, one entry per try.
  std::vector<std::uint8_t> Requests() const;
  // True once the shape was applied.
  bool Applied() const;

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  // What is handed over ahead of the unit waits in the queue for a drain too.
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override;

 private:
  using Report = std::vector<std::uint8_t>;

  // Follows the written frames far enough to see each request's command.
  void ObserveWritten(const std::uint8_t* data64);
  void ObserveAnswer(const std::uint8_t* data64);
  // The command before the shaped one in an update; its answer arms the
  // slip-in, since the tool builds the shaped request on it.
  std::uint8_t PrecedingCommand() const;
  // The first report handed over ahead of the unit's; false when none waits.
  bool TakeReady(std::uint8_t* data64);

  const std::uint8_t m_command;
  const Shape m_shape;
  Report m_slipped;
  mutable std::mutex m_mutex;
  std::deque<Report> m_ready;  // handed over before anything the unit sends
  Report m_held;
  bool m_applied = false;
  bool m_armed = false;
  int m_triesOfCommand = 0;
  // Written-frame decoding state.
  bool m_inFrame = false;
  bool m_escaped = false;
  bool m_commandNext = false;
  std::vector<std::uint8_t> m_requests;
};
