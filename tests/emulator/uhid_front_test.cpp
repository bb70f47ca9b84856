/*
 * Plays the kernel's side of the uhid protocol against the front. A test writes uhid_event
 * messages into one end of a socket pair, lets the front handle them through ServeOnce, and reads
 * back whatever the front wrote. The tests do all this on one thread, so the order matters: send,
 * then serve, then read. The front sits on a ReportServer that supplies the answers, and both are
 * rebuilt when a test wants different faults.
 */
#include "tools/virtual-unit/uhid_front.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "protocol/bootloader_commands.h"
#include "tests/emulator/unit_exchange.h"
#include "tools/virtual-unit/report_descriptor.h"
#include "tools/virtual-unit/report_server.h"

namespace {

using std::chrono::milliseconds;

// A socket pair stands in for /dev/uhid: one struct uhid_event per message.
class UhidFrontTest : public ::testing::Test {
 protected:
  // SOCK_SEQPACKET keeps message boundaries, so one read returns one whole event. On a stream
  // socket two waiting events could run together.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    m_unitEnd = fds[0];
    m_kernelEnd = fds[1];
    UseFaults({});
  }
  // The front is built on the server object, so it goes first and comes back last; replacing the
  // server under a living front would pull it away. SetUp also makes the first pair through here,
  // when there is nothing to reset.
  void UseFaults(const BootloaderFaults& faults) {
    front.reset();
    server.emplace(faults);
    front.emplace(m_unitEnd, *server);
  }
  void TearDown() override {
    ::close(m_unitEnd);
    // Negative when a test has closed this end itself; a second close could hit a descriptor
    // number that has been reused.
    if (m_kernelEnd >= 0) {
      ::close(m_kernelEnd);
    }
  }

  // What the kernel would write to the unit.
  void KernelSends(const uhid_event& event) {
    ASSERT_EQ(::write(m_kernelEnd, &event, sizeof event), static_cast<ssize_t>(sizeof event));
  }
  // The size is not checked against the event's data array, so callers must keep it within that;
  // the tests send 64 or 65 bytes.
  void KernelSendsOutput(const std::uint8_t* data, std::uint16_t size) {
    uhid_event event{};
    event.type = UHID_OUTPUT;
    event.u.output.rtype = UHID_OUTPUT_REPORT;
    event.u.output.size = size;
    std::memcpy(event.u.output.data, data, size);
    KernelSends(event);
  }
  void KernelStartsTheDevice() {
    uhid_event start{};
    start.type = UHID_START;
    KernelSends(start);
    Serve();
  }
  // The next event the unit wrote, if one is waiting.
  std::optional<uhid_event> KernelReads() {
    // With a timeout of 0 the poll only looks. Without it, the read would block whenever the front
    // has written nothing, which several tests expect.
    pollfd watch{m_kernelEnd, POLLIN, 0};
    if (::poll(&watch, 1, 0) != 1) {
      return std::nullopt;
    }
    uhid_event event{};
    if (::read(m_kernelEnd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
      return std::nullopt;
    }
    return event;
  }
  // With the default wait of 0 the event to handle must already be in the socket.
  void Serve(milliseconds wait = milliseconds(0)) {
    std::string error;
    ASSERT_TRUE(front->ServeOnce(wait, &error)) << error;
  }

  int m_unitEnd = -1;
  int m_kernelEnd = -1;
  std::optional<ReportServer> server;
  std::optional<UhidFront> front;
};

TEST_F(UhidFrontTest, CreatesAUsbHidDeviceWithTheUnitsDescriptorAndDestroysItOnce) {
  std::string error;
  ASSERT_TRUE(front->Create({0x1209, 0x4B58, "Kelvox Unit (virtual)", "kelvox-test"}, &error)) << error;
  const std::optional<uhid_event> create = KernelReads();
  ASSERT_TRUE(create.has_value());
  EXPECT_EQ(create->type, UHID_CREATE2);
  const uhid_create2_req& request = create->u.create2;
  EXPECT_EQ(request.bus, 0x03);
  EXPECT_EQ(request.vendor, 0x1209u);
  EXPECT_EQ(request.product, 0x4B58u);
  EXPECT_STREQ(reinterpret_cast<const char*>(request.name), "Kelvox Unit (virtual)");
  EXPECT_STREQ(reinterpret_cast<const char*>(request.uniq), "kelvox-test");
  ASSERT_EQ(request.rd_size, UNIT_REPORT_DESCRIPTOR.size());
  EXPECT_EQ(std::memcmp(request.rd_data, UNIT_REPORT_DESCRIPTOR.data(), UNIT_REPORT_DESCRIPTOR.size()), 0);

  ASSERT_TRUE(front->Destroy(&error));
  // The second call must succeed too but write nothing: after one UHID_DESTROY the socket is
  // empty.
  ASSERT_TRUE(front->Destroy(&error));
  const std::optional<uhid_event> destroy = KernelReads();
  ASSERT_TRUE(destroy.has_value());
  EXPECT_EQ(destroy->type, UHID_DESTROY);
  EXPECT_FALSE(KernelReads().has_value());
}

TEST_F(UhidFrontTest, AnswersOutputReportsOfEitherLengthWithInputReports) {
  KernelStartsTheDevice();
  const Report request = ReportsOf(RequestFrame(BOOTCMD_VERSION))[0];
  // The 65-byte form has the report number in byte 0, here 0, and the same 64 data bytes from byte
  // 1.
  std::uint8_t numbered[65] = {0};
  std::memcpy(numbered + 1, request.data(), 64);
  struct Case {
    const char* what;
    const std::uint8_t* data;
    std::uint16_t size;
    bool answered;
  };
  // Only byte 0 differs from the accepted report, so the number alone must cause the silence.
  std::uint8_t otherNumber[65];
  std::memcpy(otherNumber, numbered, 65);
  otherNumber[0] = 2;
  for (const Case& c :
       {Case{"report number 0 first", numbered, 65, true}, Case{"64 data bytes", request.data(), 64, true},
        Case{"another report number", otherNumber, 65, false}}) {
    KernelSendsOutput(c.data, c.size);
    Serve();
    const std::optional<uhid_event> answer = KernelReads();
    ASSERT_EQ(answer.has_value(), c.answered) << c.what;
    if (answer) {
      EXPECT_EQ(answer->type, UHID_INPUT2);
      ASSERT_EQ(answer->u.input2.size, 64);
      Report report;
      std::memcpy(report.data(), answer->u.input2.data, 64);
      const std::vector<AnswerPacket> packets = DecodeAnswers({report});
      ASSERT_EQ(packets.size(), 1u) << c.what;
      EXPECT_EQ(packets[0].bytes, WithCrc({BOOTCMD_VERSION, 1, 10}));
    }
  }
}

// The kernel keeps the caller of a get or set report waiting for a reply, so even a refusal has to
// be sent. The reply must carry the request's own id, by which the kernel matches it, and a
// nonzero err.
TEST_F(UhidFrontTest, RefusesReportRequestsAtOnce) {
  uhid_event get{};
  get.type = UHID_GET_REPORT;
  get.u.get_report.id = 7;
  KernelSends(get);
  Serve();
  uhid_event set{};
  set.type = UHID_SET_REPORT;
  set.u.set_report.id = 9;
  KernelSends(set);
  Serve();

  const std::optional<uhid_event> getReply = KernelReads();
  ASSERT_TRUE(getReply.has_value());
  EXPECT_EQ(getReply->type, UHID_GET_REPORT_REPLY);
  EXPECT_EQ(getReply->u.get_report_reply.id, 7u);
  EXPECT_NE(getReply->u.get_report_reply.err, 0);
  const std::optional<uhid_event> setReply = KernelReads();
  ASSERT_TRUE(setReply.has_value());
  EXPECT_EQ(setReply->type, UHID_SET_REPORT_REPLY);
  EXPECT_EQ(setReply->u.set_report_reply.id, 9u);
  EXPECT_NE(setReply->u.set_report_reply.err, 0);
}

TEST_F(UhidFrontTest, SendsALateAnswerWhenItFallsDueAndNoneBeforeTheStart) {
  BootloaderFaults faults;
  faults.answerDelay = milliseconds(50);
  UseFaults(faults);
  const Report request = ReportsOf(RequestFrame(BOOTCMD_VERSION))[0];

  KernelSendsOutput(request.data(), 64);
  // The first call takes the request and the second outlasts the 50 ms delay, so an answer missing
  // here is held back by the missing UHID_START and not by the delay.
  Serve(milliseconds(200));
  Serve(milliseconds(200));
  EXPECT_FALSE(KernelReads().has_value()) << "the kernel takes no input from a device it has not started";

  KernelStartsTheDevice();
  const auto sent = std::chrono::steady_clock::now();
  KernelSendsOutput(request.data(), 64);
  // Returns as soon as the request is taken, about 50 ms before its answer is due, so nothing can
  // be read yet.
  Serve(milliseconds(5000));
  EXPECT_FALSE(KernelReads().has_value());
  Serve(milliseconds(5000));  // waits for the answer, not the full time
  const std::optional<uhid_event> answer = KernelReads();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, UHID_INPUT2);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(50));
}

TEST_F(UhidFrontTest, EndsWhenTheUhidFileCloses) {
  ::close(m_kernelEnd);
  // Tells TearDown that this end is already closed.
  m_kernelEnd = -1;
  std::string error;
  EXPECT_FALSE(front->ServeOnce(milliseconds(1000), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
