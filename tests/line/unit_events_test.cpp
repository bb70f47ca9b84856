// What a child tells its parent: each event survives its line, and a line
// that is no event (a torn one, another program's text) is no event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/children/unit_events.h"

namespace {

UnitEvent Verdict() {
  return VerdictEvent("no-response", 74, UnitPhase::Writing, 12.5);
}

TEST(UnitEvents, EachKindComesBackFromItsLine) {
  // The box detail holds a newline and quotes, the characters that could break a format of one
  // JSON text per line.
  const std::vector<UnitEvent> events = {
      PhaseEvent(UnitPhase::Erasing), ProgressEvent(57), BootloaderEvent("1.10"),
      BoxEvent("No Response from the device. Operation failed",
               "The unit did not answer the erase request.\nIt \"may\" be left erased."),
      Verdict()};
  for (const UnitEvent& sent : events) {
    const std::string line = EventLine(sent);
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last character. One left raw inside the box detail would
    // make a reader that splits at newlines see two broken events.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line per event";
    const std::optional<UnitEvent> read = ParseEventLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read) << line;
    // Every kind is compared on all fields, so those it does not use must also come back as the
    // sender had them.
    EXPECT_EQ(read->kind, sent.kind);
    EXPECT_EQ(read->phase, sent.phase);
    EXPECT_EQ(read->percent, sent.percent);
    EXPECT_EQ(read->bootloader, sent.bootloader);
    EXPECT_EQ(read->boxText, sent.boxText);
    EXPECT_EQ(read->boxDetail, sent.boxDetail);
    EXPECT_EQ(read->verdict, sent.verdict);
    EXPECT_EQ(read->status, sent.status);
    EXPECT_DOUBLE_EQ(read->seconds, sent.seconds);
  }
}

// Being JSON is not enough: an unknown phase, a percent of 101, a verdict without its status, a
// box without its text and an array are refused like plain text or a line cut in half.
TEST(UnitEvents, ALineThatIsNoWholeEventIsRefused) {
  const std::string verdict = EventLine(Verdict());
  for (const std::string& line :
       {std::string("progress: 40%"), std::string("Erace Flash..."), verdict.substr(0, verdict.size() / 2),
        std::string(R"({"event":"phase","phase":"flying"})"),
        std::string(R"({"event":"progress","percent":101})"),
        std::string(R"({"event":"verdict","verdict":"updated"})"), std::string(R"({"event":"bootloader"})"),
        std::string(R"({"event":"box","detail":"no text"})"), std::string(R"(["phase"])")}) {
    EXPECT_FALSE(ParseEventLine(line)) << line;
  }
}

TEST(UnitEvents, APhaseTellsWhatTheUnitWasLeftAs) {
  const struct {
    UnitPhase phase;
    const char* words;
  } cases[] = {
      {UnitPhase::Loading, "not changed"},           {UnitPhase::Connecting, "not changed"},
      {UnitPhase::Erasing, "maybe erased"},          {UnitPhase::Writing, "partly written"},
      {UnitPhase::Written, "written, not verified"}, {UnitPhase::Verifying, "written, not verified"},
  };
  // Written and Verifying share their words, since a check still under way has proved nothing yet
  // about what was written.
  for (const auto& c : cases) EXPECT_EQ(StateWords(StateAt(c.phase)), c.words);
}

}  // namespace
