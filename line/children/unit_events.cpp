#include "line/children/unit_events.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

constexpr std::array<std::pair<UnitPhase, std::string_view>, 7> PHASES = {{
    {UnitPhase::Loading, "loading"},
    {UnitPhase::Opening, "opening"},
    {UnitPhase::Connecting, "connecting"},
    {UnitPhase::Erasing, "erasing"},
    {UnitPhase::Writing, "writing"},
    {UnitPhase::Written, "written"},
    {UnitPhase::Verifying, "verifying"},
}};

constexpr std::array<std::pair<UnitEvent::Kind, std::string_view>, 5> KINDS = {{
    {UnitEvent::Kind::Phase, "phase"},
    {UnitEvent::Kind::Progress, "progress"},
    {UnitEvent::Kind::Bootloader, "bootloader"},
    {UnitEvent::Kind::Box, "box"},
    {UnitEvent::Kind::Verdict, "verdict"},
}};

template <typename Enum, std::size_t N>
std::string_view NameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> ValueOf(const std::array<std::pair<Enum, std::string_view>, N>& names,
                            std::string_view name) {
  for (const auto& [known, knownName] : names) {
    if (knownName == name) return known;
  }
  return std::nullopt;
}

}  // namespace

UnitState StateAt(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Erasing:
      return UnitState::Erasing;
    case UnitPhase::Writing:
      return UnitState::Writing;
    case UnitPhase::Written:
    case UnitPhase::Verifying:
      return UnitState::Written;
    case UnitPhase::Loading:
    case UnitPhase::Opening:
    case UnitPhase::Connecting:
      break;
  }
  return UnitState::Untouched;
}

std::string_view StateWords(UnitState state) {
  switch (state) {
    case UnitState::Untouched:
      return "not changed";
    case UnitState::Erasing:
      return "maybe erased";
    case UnitState::Writing:
      return "partly written";
    case UnitState::Written:
      return "written, not verified";
  }
  return {};
}

UnitEvent PhaseEvent(UnitPhase phase) {
  UnitEvent event;
  event.kind = UnitEvent::Kind::Phase;
  event.phase = phase;
  return event;
}

UnitEvent ProgressEvent(int percent) {
  UnitEvent event;
  event.kind = UnitEvent::Kind::Progress;
  event.percent = percent;
  return event;
}

UnitEvent BootloaderEvent(std::string version) {
  UnitEvent event;
  event.kind = UnitEvent::Kind::Bootloader;
  event.bootloader = std::move(version);
  return event;
}

UnitEvent BoxEvent(std::string text, std::string detail) {
  UnitEvent event;
  event.kind = UnitEvent::Kind::Box;
  event.boxText = std::move(text);
  event.boxDetail = std::move(detail);
  return event;
}

UnitEvent VerdictEvent(std::string word, int status, UnitPhase lastPhase, double seconds) {
  UnitEvent event;
  event.kind = UnitEvent::Kind::Verdict;
  event.verdict = std::move(word);
  event.status = status;
  event.phase = lastPhase;
  event.seconds = seconds;
  return event;
}

std::string EventLine(const UnitEvent& event) {
  nlohmann::ordered_json line;
  line["event"] = NameOf(KINDS, event.kind);
  switch (event.kind) {
    case UnitEvent::Kind::Phase:
      line["phase"] = NameOf(PHASES, event.phase);
      break;
    case UnitEvent::Kind::Progress:
      line["percent"] = event.percent;
      break;
    case UnitEvent::Kind::Bootloader:
      line["version"] = event.bootloader;
      break;
    case UnitEvent::Kind::Box:
      line["text"] = event.boxText;
      line["detail"] = event.boxDetail;
      break;
    case UnitEvent::Kind::Verdict:
      line["verdict"] = event.verdict;
      line["status"] = event.status;
      line["phase"] = NameOf(PHASES, event.phase);
      line["seconds"] = event.seconds;
      break;
  }
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::optional<UnitEvent> ParseEventLine(std::string_view line) {
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto text = [&parsed](const char* key) -> std::string {
    const auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto number = [&parsed](const char* key) -> std::optional<double> {
    const auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  const std::optional<UnitEvent::Kind> kind = ValueOf(KINDS, text("event"));
  if (!kind) return std::nullopt;
  UnitEvent event;
  event.kind = *kind;
  switch (*kind) {
    case UnitEvent::Kind::Phase:
    case UnitEvent::Kind::Verdict: {
      const std::optional<UnitPhase> phase = ValueOf(PHASES, text("phase"));
      if (!phase) return std::nullopt;
      event.phase = *phase;
      if (*kind == UnitEvent::Kind::Phase) break;
      const std::optional<double> status = number("status");
      const std::optional<double> seconds = number("seconds");
      event.verdict = text("verdict");
      if (!status || !seconds || event.verdict.empty()) return std::nullopt;
      event.status = static_cast<int>(*status);
      event.seconds = *seconds;
      break;
    }
    case UnitEvent::Kind::Progress: {
      const std::optional<double> percent = number("percent");
      if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
      event.percent = static_cast<int>(*percent);
      break;
    }
    case UnitEvent::Kind::Bootloader:
      event.bootloader = text("version");
      if (event.bootloader.empty()) return std::nullopt;
      break;
    case UnitEvent::Kind::Box:
      event.boxText = text("text");
      event.boxDetail = text("detail");
      if (event.boxText.empty()) return std::nullopt;
      break;
  }
  return event;
}

bool UnitEventWriter::Send(const UnitEvent& event) {
  if (m_fd < 0) return false;
  const std::string line = EventLine(event);
  // Below PIPE_BUF (a box's cause and hint are a few lines), so one write
  // takes the whole line or fails.
  for (;;) {
    const ssize_t written = ::write(m_fd, line.data(), line.size());
    if (written >= 0) return static_cast<std::size_t>(written) == line.size();
    if (errno != EINTR) return false;
  }
}
