// The window follows the signing policy at its one load: the real window and
// link against the virtual unit, with keys and signatures made by the real
// minisign tool. Every bad signature is refused with its own cause before
// the unit's first request; a good one is logged and told with the facts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/file_line.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "tests/app/updater_harness.h"
#include "tests/support/minisign_tool.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each signature here is made with this trusted comment. The expected release "1.11", the "version
// 1.11" in the log line and the text that the TrustedComment damage searches for all repeat its
// version, so they have to change together.
constexpr const char* RELEASE_COMMENT = "kelvox-firmware version=1.11";

// Trusted signs with the key whose public half lies in keys.d; Other signs with an equally sound
// key that the policy is not given.
enum class SignedBy { Nobody, Trusted, Other };
// What happens to the file or its signature after it was signed.
enum class Damage { None, FileByte, TrustedComment, CutShort, ReplacedAtLoad };
// Revoked lists the trusted key's own id as retired; Malformed leaves that key in place and adds a
// broken key file beside it.
enum class KeyTrouble { None, Revoked, Malformed };

struct SignatureCase {
  // Also names the test, its folder and its firmware files, so it has to be unique and made of
  // characters googletest accepts in a test name.
  const char* name;
  SignedBy signedBy;
  bool legacy;
  Damage damage;
  KeyTrouble keys;
  // Whether the policy insists on a signature: an unsigned file flashes with false and is refused
  // with true.
  bool required;
  const char* cause;  // of the refusal; nullptr: it flashes
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.name;
}

// One letter digit of a record turned to the other case: one byte of
// the file changed, the file still as valid as it was.
std::string WithOneByteChanged(std::string text) {
  for (std::size_t at = 1; at < text.size(); ++at) {
    // Both tests together pass only the letters A to F. In ":10A0" the A at index 3 becomes "a":
    // the digit's value and so the record's checksum stay the same, yet the signed bytes differ.
    // The casts matter because these functions are undefined for negative char values.
    if (std::isxdigit(static_cast<unsigned char>(text[at])) != 0 &&
        std::isalpha(static_cast<unsigned char>(text[at])) != 0) {
      text[at] = static_cast<char>(std::islower(static_cast<unsigned char>(text[at])) != 0
                                       ? std::toupper(static_cast<unsigned char>(text[at]))
                                       : std::tolower(static_cast<unsigned char>(text[at])));
      return text;
    }
  }
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
  // the text goes back unchanged.
  ADD_FAILURE() << "no letter digit to change";
  return text;
}

// Gives each case its own folder with two fresh key pairs and an etc/keys.d that holds only the
// trusted one. A skip or fatal failure in SetUp keeps the test body from running, so the body can
// rely on both keys.
class FirmwareSignatureRun : public testing::TestWithParam<SignatureCase> {
 protected:
  void SetUp() override {
    if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
    m_dir = testing::TempDir() + "kelvox-signature-" + GetParam().name;
    // Clears what a run that ended before TearDown left behind; an old "revoked" list would
    // otherwise spoil the case.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir + "/etc/keys.d");
    m_trusted = MakeMinisignKey(m_dir, "trusted");
    m_other = MakeMinisignKey(m_dir, "other");
    ASSERT_FALSE(m_trusted.id.empty());
    ASSERT_FALSE(m_other.id.empty());
    // The other key's public half stays out of keys.d, which is what makes its signatures
    // untrusted.
    fs::copy_file(m_trusted.publicKey, m_dir + "/etc/keys.d/trusted.pub");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string m_dir;
  MinisignKeyPair m_trusted;
  MinisignKeyPair m_other;
};

// Signs the file, damages it or its signature as the case asks, then runs the window and takes one
// of two paths: a case with a cause must stop at the load, and one without must update the unit.
TEST_P(FirmwareSignatureRun, ABadSignatureIsRefusedBeforeTheUnitAndAGoodOneIsLoggedAndTold) {
  const SignatureCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware(std::string(c.name) + ".hex", {.size = 24 * 1024, .seed = 41});
  const FirmwareFile next = WriteFirmware(std::string(c.name) + "-next.hex", {.size = 20 * 1024, .seed = 42});
  if (c.signedBy != SignedBy::Nobody) {
    ASSERT_TRUE(MinisignSign(c.signedBy == SignedBy::Trusted ? m_trusted : m_other, firmware.path,
                             RELEASE_COMMENT, c.legacy));
  }
  const std::string signature = firmware.path + ".minisig";
  // Damage comes after the signing, so that the signature still speaks for the earlier bytes.
  // ReplacedAtLoad does nothing yet; its rename waits for the log line below.
  switch (c.damage) {
    case Damage::None:
    case Damage::ReplacedAtLoad:
      break;
    case Damage::FileByte:
      WriteAll(firmware.path, WithOneByteChanged(firmware.hex.text));
      break;
    case Damage::TrustedComment: {
      std::string text = ReadAll(signature);
      const std::size_t at = text.find("version=1.11");
      ASSERT_NE(at, std::string::npos);
      // 12 is the length of "version=1.11", and the replacement is as long, so only the comment's
      // content changes and the signature file keeps its layout.
      WriteAll(signature, text.replace(at, 12, "version=9.99"));
      break;
    }
    case Damage::CutShort: {
      const std::string text = ReadAll(signature);
      WriteAll(signature, text.substr(0, text.find("trusted comment:")));
      break;
    }
  }
  // The key file itself stays in keys.d, so the refusal has to come from the id in this list.
  if (c.keys == KeyTrouble::Revoked)
    WriteAll(m_dir + "/etc/keys.d/revoked", "# retired\n" + m_trusted.id + "\n");
  std::vector<std::string> extraKeys;
  // The file is still signed by the sound trusted key; the case expects one broken key file to be
  // enough for a refusal.
  if (c.keys == KeyTrouble::Malformed) {
    WriteAll(m_dir + "/broken.pub", "untrusted comment: minisign public key\nRWQ-not-base64\n");
    extraKeys.push_back(m_dir + "/broken.pub");
  }

  VirtualUnit unit;
  UpdaterHarness harness;
  // The key files, the revoked list and broken.pub have to be on disk before this call, which is
  // given their paths.
  harness.signing = LoadSigningPolicy(m_dir + "/etc", extraKeys, c.required);
  harness.ticksAtOnce = c.cause != nullptr;  // refused at the load, before any link runs
  harness.onLine = [&](HeadlessWindow&, const std::string& line) {
    // The file renamed over the signed one as the load begins: the signature
    // beside it is the old file's.
    if (c.damage == Damage::ReplacedAtLoad && line == "Loading Hex file...") {
      // A failed ASSERT leaves only this lambda: the failure is recorded, but the run goes on with
      // the old file.
      ASSERT_EQ(std::rename(next.path.c_str(), firmware.path.c_str()), 0);
    }
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);

  if (c.cause != nullptr) {
    EXPECT_EQ(record.verdict, RunVerdict::FileRefused);
    EXPECT_EQ(unit.Model().RequestsReceived(), 0) << "the unit was asked something";
    EXPECT_THAT(record.lines, Not(testing::Contains("Open Device...")));
    // Fatal, because boxes[0] is read next.
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_EQ(record.boxes[0].text, "Hex file loading failed");
    EXPECT_THAT(record.boxes[0].detail, HasSubstr(c.cause));
    EXPECT_THAT(record.boxes[0].detail, HasSubstr("The unit was not touched"));
    return;
  }
  EXPECT_EQ(record.verdict, RunVerdict::Updated);
  ASSERT_TRUE(record.fileLoaded);
  const SignatureVerdict& told = record.fileLoaded->signature;
  // Found by its position and not just by its presence, since the signature's line is checked
  // relative to it.
  const auto file = std::find(record.lines.begin(), record.lines.end(),
                              FileLine(firmware.path, record.fileLoaded->size, record.fileLoaded->checkLength,
                                       record.fileLoaded->checkCrc));
  ASSERT_NE(file, record.lines.end());
  // An unsigned file that flashes must be told as such, without a "Signed:" line that would
  // suggest a check.
  if (c.signedBy == SignedBy::Nobody) {
    EXPECT_EQ(told.state, SignatureVerdict::State::Unsigned);
    EXPECT_THAT(record.lines, Not(testing::Contains(HasSubstr("Signed:"))));
    return;
  }
  EXPECT_EQ(told.state, SignatureVerdict::State::Good);
  EXPECT_EQ(told.keyId, m_trusted.id) << "the key id as minisign prints it";
  EXPECT_EQ(told.release, "1.11");
  // Keeps the next line from reading past the end when the file's line is the last one logged.
  ASSERT_NE(file + 1, record.lines.end());
  EXPECT_EQ(*(file + 1), "Signed: " + m_trusted.id + ", version 1.11") << "the line right after File:";
}

// Apart from UnsignedUnderPolicy, every refused case has required set to false: a bad signature or
// key must stop the run even where no signature is demanded. The signed cases that flash have it
// set to true, so their signature has to count as a trusted one.
INSTANTIATE_TEST_SUITE_P(
    UpdaterRun, FirmwareSignatureRun,
    testing::Values(
        SignatureCase{"Unsigned", SignedBy::Nobody, false, Damage::None, KeyTrouble::None, false, nullptr},
        SignatureCase{"UnsignedUnderPolicy", SignedBy::Nobody, false, Damage::None, KeyTrouble::None, true,
                      "not signed by a trusted key"},
        SignatureCase{"PreHashed", SignedBy::Trusted, false, Damage::None, KeyTrouble::None, true, nullptr},
        SignatureCase{"Legacy", SignedBy::Trusted, true, Damage::None, KeyTrouble::None, true, nullptr},
        SignatureCase{"AnotherKey", SignedBy::Other, false, Damage::None, KeyTrouble::None, false,
                      "which is not a trusted key"},
        SignatureCase{"OneByteChanged", SignedBy::Trusted, false, Damage::FileByte, KeyTrouble::None, false,
                      "does not match the file: it changed since it was signed"},
        SignatureCase{"OneByteChangedLegacy", SignedBy::Trusted, true, Damage::FileByte, KeyTrouble::None,
                      false, "does not match the file: it changed since it was signed"},
        SignatureCase{"TrustedCommentChanged", SignedBy::Trusted, false, Damage::TrustedComment,
                      KeyTrouble::None, false, "trusted comment was changed after it was signed"},
        SignatureCase{"CutShort", SignedBy::Trusted, false, Damage::CutShort, KeyTrouble::None, false,
                      "is not sound: it is cut short"},
        SignatureCase{"MalformedKey", SignedBy::Trusted, false, Damage::None, KeyTrouble::Malformed, false,
                      "is not a minisign public key"},
        SignatureCase{"RevokedKey", SignedBy::Trusted, false, Damage::None, KeyTrouble::Revoked, false,
                      "which is revoked"},
        SignatureCase{"ReplacedAtLoad", SignedBy::Trusted, false, Damage::ReplacedAtLoad, KeyTrouble::None,
                      false, "does not match the file"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// A file changed once its signature was checked, as the write reads it,
// is never verified under that signature.
TEST(FirmwareSignature, AFileChangedAfterItsCheckIsNeverFlashedUnderItsSignature) {
  if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
  const std::string dir = testing::TempDir() + "kelvox-signature-changed";
  // There is no fixture to clean up here, so a folder left by an ASSERT that ended an earlier run
  // is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const MinisignKeyPair key = MakeMinisignKey(dir, "trusted");
  const FirmwareFile firmware = WriteFirmware("signed-changing.hex", {.size = 160 * 1024, .seed = 43});
  ASSERT_TRUE(MinisignSign(key, firmware.path, RELEASE_COMMENT));
  VirtualUnit unit;
  UpdaterHarness harness;
  // No folder named "none" is created, so the only key comes through the extra key list, and a
  // signature is required.
  harness.signing = LoadSigningPolicy(dir + "/none", {key.publicKey}, true);
  harness.onLine = [&](HeadlessWindow&, const std::string& line) {
    // By this line the load and its signature check are over. Only the case of one hex digit
    // changes, so every record still decodes to the same data; the run must notice the changed
    // text all the same.
    if (line == "Erace Flash...") WriteAll(firmware.path, WithOneByteChanged(firmware.hex.text));
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  // The signature was good at the load, so its line stays in the log; it is the verdict that must
  // tell of the later change.
  EXPECT_THAT(record.lines, testing::Contains("Signed: " + key.id + ", version 1.11"));
  EXPECT_EQ(record.verdict, RunVerdict::FileChanged);
  fs::remove_all(dir);
}

}  // namespace
