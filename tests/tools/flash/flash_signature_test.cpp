// Signed releases through kelvox-flash's executable (built with a signing
// folder the test lays out) on the in-process virtual unit, with keys and
// signatures made by the real minisign tool: each bad case is refused with
// its own cause before the unit's first request, in one unit's run and at a
// line's start; good ones flash and record the key id and release; --check
// says the same, touching no unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/minisign_tool.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_TEST_ROOT_EXE;
// The signed comment carries the release that the test later expects as "version 1.11" in the
// output and "1.11" in the record. Arrange also searches the signature for "version=1.11", so a
// new number here has to be changed in those places too.
constexpr const char* RELEASE_COMMENT = "kelvox-firmware version=1.11";

enum class SignedBy { Nobody, Trusted, Other };
// Applied after signing, so the signature and what it covers no longer agree, or the signature
// itself is incomplete.
enum class Damage { None, FileByte, TrustedComment, CutShort };
// Where the tool finds a public key: in the machine's folder or on the command line. Malformed
// puts only an unreadable key file in the folder, and Revoked installs the real key along with its
// id in the revoked list.
enum class Trust { Machine, Option, Malformed, Revoked };
enum class Policy { None, File, Option };

struct FlashSignatureCase {
  const char* name;
  SignedBy signedBy;
  bool legacy;
  Damage damage;
  Trust trust;
  Policy policy;
  const char* cause;  // on standard error; nullptr: it flashes
};

void PrintTo(const FlashSignatureCase& c, std::ostream* os) {
  *os << c.name;
}

// Flips the case of the first hex letter, so the digit keeps its value while the file's bytes
// differ. ":020000040000FA" becomes ":020000040000fA": the data and the line's checksum still read
// the same, which leaves the signature as the thing that notices. The search starts at 1, past the
// record's leading colon.
std::string WithOneByteChanged(std::string text) {
  for (std::size_t at = 1; at < text.size(); ++at) {
    const unsigned char digit = static_cast<unsigned char>(text[at]);
    if (std::isxdigit(digit) != 0 && std::isalpha(digit) != 0) {
      text[at] = static_cast<char>(std::islower(digit) != 0 ? std::toupper(digit) : std::tolower(digit));
      return text;
    }
  }
  // A non-fatal failure, because the ASSERT macros return without a value and cannot be used in a
  // function that returns a string.
  ADD_FAILURE() << "no letter digit to change";
  return text;
}

class FlashSignature : public testing::TestWithParam<FlashSignatureCase> {
 protected:
  void SetUp() override {
    // The skip returns before dir is set, and TearDown still runs afterwards, which is why it
    // tests dir for being empty.
    if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
    char pattern[] = "/tmp/kelvox-flash-signature-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    // Made empty for every case, so that the keys, policy and revocations found there are just
    // those Arrange adds.
    fs::create_directories(dir / "etc/keys.d");
    trusted = MakeMinisignKey(dir.string(), "trusted");
    other = MakeMinisignKey(dir.string(), "other");
    ASSERT_FALSE(trusted.id.empty());
    ASSERT_FALSE(other.id.empty());
    HexGenOptions options;
    options.size = 16 * 1024;
    options.seed = 17;
    GeneratedHex hex;
    std::string error;
    ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
    firmware = (dir / "release.hex").string();
    // Kept beside the file so that Arrange can write a changed copy once the original has been
    // signed.
    text = hex.text;
    WriteAll(firmware, text);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Signs, damages and trusts as the case says; the arguments it takes.
  std::vector<std::string> Arrange(const FlashSignatureCase& c) {
    // Signing comes first: the damage below must reach a file or signature that already matched.
    // Done the other way round, the changed bytes would be signed and the signature would be good.
    if (c.signedBy != SignedBy::Nobody) {
      EXPECT_TRUE(MinisignSign(c.signedBy == SignedBy::Trusted ? trusted : other, firmware, RELEASE_COMMENT,
                               c.legacy));
    }
    const std::string signature = firmware + ".minisig";
    if (c.damage == Damage::FileByte) WriteAll(firmware, WithOneByteChanged(text));
    if (c.damage == Damage::TrustedComment) {
      std::string sig = ReadAll(signature);
      // Twelve characters are replaced by twelve, so the signature file keeps its length and
      // layout and only the comment's wording differs from what was signed.
      WriteAll(signature, sig.replace(sig.find("version=1.11"), 12, "version=9.99"));
    }
    if (c.damage == Damage::CutShort) {
      const std::string sig = ReadAll(signature);
      WriteAll(signature, sig.substr(0, sig.size() / 2));
    }
    std::vector<std::string> arguments;
    switch (c.trust) {
      case Trust::Machine:
        fs::copy_file(trusted.publicKey, dir / "etc/keys.d/trusted.pub");
        break;
      case Trust::Option:
        // This assignment replaces the whole list, so --require-signature is appended only after
        // the switch. The key folder stays empty here, leaving the option as the one source of a
        // key.
        arguments = {"--trusted-key", trusted.publicKey};
        break;
      case Trust::Malformed:
        WriteAll((dir / "etc/keys.d/broken.pub").string(), "not a key\n");
        break;
      case Trust::Revoked:
        fs::copy_file(trusted.publicKey, dir / "etc/keys.d/trusted.pub");
        // The key stays in the folder as well, so the refusal has to come from the revoked list
        // and not from an unknown key.
        WriteAll((dir / "etc/keys.d/revoked").string(), trusted.id + "\n");
        break;
    }
    if (c.policy == Policy::File) WriteAll((dir / "etc/policy").string(), "require-signature=yes\n");
    if (c.policy == Policy::Option) arguments.emplace_back("--require-signature");
    return arguments;
  }

  // Points the tool at this case's own folder through the environment, so the machine's real keys
  // and policy play no part.
  ChildResult Flash(const std::vector<std::string>& arguments) {
    return RunChildWithEnvironment(FLASH, arguments, ChildOutput::Pipe,
                                   {"KELVOX_TEST_SIGNING_DIR=" + (dir / "etc").string()});
  }

  fs::path dir;
  std::string firmware;
  std::string text;
  MinisignKeyPair trusted;
  MinisignKeyPair other;
};

TEST_P(FlashSignature, EachBadCaseIsRefusedWithItsCauseBeforeAnyRequestAndAGoodOneIsRecorded) {
  const FlashSignatureCase& c = GetParam();
  // Called once for all three runs: it changes files on disk, and a second copy_file onto the same
  // key would throw.
  std::vector<std::string> arguments = Arrange(c);
  const std::string report = (dir / "runs.jsonl").string();
  std::vector<std::string> single = arguments;
  // The verbose flag matters to the refused cases, which search standard error for "request " to
  // tell whether the unit was asked anything.
  single.insert(single.end(), {"--virtual-unit", "-v", "--report", report, firmware});
  const ChildResult run = Flash(single);
  std::vector<std::string> check = arguments;
  check.insert(check.end(), {"--check", firmware});
  const ChildResult checked = Flash(check);
  std::vector<std::string> line = arguments;
  // The line reports to a file of its own. Its absence can then prove a refusal at the start, and
  // the single run's report keeps one record.
  line.insert(line.end(),
              {"--virtual-units", "2", "--all", "--report", (dir / "line.jsonl").string(), firmware});
  const ChildResult lineRun = Flash(line);

  // Parses the whole file as one JSON value, so a second record in it would throw and fail the
  // test.
  const json record = json::parse(ReadAll(report));
  if (c.cause != nullptr) {
    EXPECT_EQ(run.status, 65) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.cause));
    EXPECT_THAT(run.out, Not(HasSubstr("Open Device...")));
    EXPECT_THAT(run.err, Not(HasSubstr("request "))) << "the unit was asked something";
    EXPECT_EQ(record.at("verdict"), "file-refused");
    EXPECT_EQ(checked.status, 65) << checked.out << checked.err;
    EXPECT_THAT(checked.err, HasSubstr(c.cause));
    // A line refuses at its start, before it opens anything.
    EXPECT_EQ(lineRun.status, 65) << lineRun.out << lineRun.err;
    EXPECT_THAT(lineRun.err, HasSubstr(c.cause));
    EXPECT_FALSE(fs::exists(dir / "line.jsonl"));
    return;
  }
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(lineRun.status, 0) << lineRun.out << lineRun.err;
  std::istringstream lineRecords(ReadAll((dir / "line.jsonl").string()));
  int unitRecords = 0;
  // Counts a record for each line read; the two virtual units must give two, each with the same
  // signature fields as the single run. This text hides the fixture's member of that name.
  for (std::string text; std::getline(lineRecords, text); ++unitRecords) {
    const json unit = json::parse(text);
    EXPECT_EQ(unit.at("signature"), record.at("signature"));
    EXPECT_EQ(unit.at("signed_by"), record.at("signed_by"));
  }
  EXPECT_EQ(unitRecords, 2);
  // An unsigned file gets this far only where no policy asks for a signature; it flashes, and the
  // record says so.
  if (c.signedBy == SignedBy::Nobody) {
    EXPECT_EQ(record.at("signature"), "unsigned");
    EXPECT_TRUE(record.at("signed_by").is_null());
    EXPECT_THAT(run.out, Not(HasSubstr("Signed:")));
    EXPECT_THAT(checked.out, HasSubstr("Signature: none (unsigned)"));
    return;
  }
  const std::string shown = "Signed: " + trusted.id + ", version 1.11\n";
  EXPECT_THAT(run.out, HasSubstr(shown)) << run.out;
  // Right after the file's line.
  EXPECT_EQ(run.out.find('\n', run.out.find("File: release.hex, ")) + 1, run.out.find(shown)) << run.out;
  EXPECT_THAT(checked.out, HasSubstr(shown));
  EXPECT_EQ(record.at("signature"), "good");
  EXPECT_EQ(record.at("signed_by"), trusted.id);
  EXPECT_EQ(record.at("signed_release"), "1.11");
}

// A missing signature is refused only under a policy, but a bad one is refused even with
// Policy::None, as AnotherKey and the damaged cases show. Each name becomes part of a test's name,
// so it must be unique and hold only letters, digits or underscores.
const FlashSignatureCase CASES[] = {
    {"Unsigned", SignedBy::Nobody, false, Damage::None, Trust::Machine, Policy::None, nullptr},
    {"UnsignedUnderThePolicyFile", SignedBy::Nobody, false, Damage::None, Trust::Machine, Policy::File,
     "not signed by a trusted key"},
    {"UnsignedUnderTheOption", SignedBy::Nobody, false, Damage::None, Trust::Option, Policy::Option,
     "not signed by a trusted key"},
    {"PreHashedByAMachineKey", SignedBy::Trusted, false, Damage::None, Trust::Machine, Policy::File, nullptr},
    {"PreHashedByAGivenKey", SignedBy::Trusted, false, Damage::None, Trust::Option, Policy::Option, nullptr},
    {"Legacy", SignedBy::Trusted, true, Damage::None, Trust::Machine, Policy::File, nullptr},
    {"AnotherKey", SignedBy::Other, false, Damage::None, Trust::Machine, Policy::None,
     "which is not a trusted key"},
    {"OneByteChanged", SignedBy::Trusted, false, Damage::FileByte, Trust::Machine, Policy::None,
     "it changed since it was signed"},
    {"TrustedCommentChanged", SignedBy::Trusted, false, Damage::TrustedComment, Trust::Machine, Policy::None,
     "trusted comment was changed"},
    {"SignatureCutShort", SignedBy::Trusted, false, Damage::CutShort, Trust::Machine, Policy::None,
     "is not sound: it is cut short"},
    {"MalformedKey", SignedBy::Trusted, false, Damage::None, Trust::Malformed, Policy::None,
     "is not a minisign public key"},
    {"RevokedKey", SignedBy::Trusted, false, Damage::None, Trust::Revoked, Policy::None, "which is revoked"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlashSignature, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<FlashSignatureCase>& info) {
                           return std::string(info.param.name);
                         });

// Each kind of bad signature says so in words of its own.
TEST(FlashSignatureCauses, EveryBadCaseHasItsOwnCause) {
  std::set<std::string> causes;
  int bad = 0;
  for (const FlashSignatureCase& c : CASES) {
    // The two refused unsigned cases share one cause on purpose and would upset the count, so they
    // are left out along with the cases that flash.
    if (c.cause == nullptr || c.signedBy == SignedBy::Nobody) continue;
    ++bad;
    causes.insert(c.cause);
  }
  // Equal causes collapse in the set: six bad cases must leave six texts, and two sharing one
  // would leave five. Being a plain TEST without the fixture, this runs even where minisign is not
  // installed.
  EXPECT_EQ(causes.size(), static_cast<std::size_t>(bad));
}

}  // namespace
