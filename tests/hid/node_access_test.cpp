// Why a unit's node did not open, read from a machine laid out as udev and
// the kernel lay it out: the rules udev reads, the node's numbers in sysfs,
// udev's record of the node.
#include "hid/node_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* RULE = "60-kelvox.rules";
// The last part has to match the hidraw3 directory that SetUp lays out in sysfs and the file made
// under dev.
constexpr const char* NODE = "/dev/hidraw3";

struct AccessCase {
  const char* name;
  std::vector<const char*> rules;  // where a rule lies ("->null": masked there)
  const char* tag;                 // the line in udev's record of the node, or none
  // Puts a plain file at the node's place, which can be opened; otherwise the node does not exist
  // under the root.
  bool nodeOpens;
  NodeAccess why;
  const char* rulePath;
};

// GoogleTest finds this by its name and uses it to print a case in messages, instead of dumping
// the struct's bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}

class NodeAccessTest : public ::testing::TestWithParam<AccessCase> {
 protected:
  // Each case gets a fresh directory as its machine's root, so no rule or record from another case
  // can be found.
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/kelvox-machine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "sys/class/hidraw/hidraw3");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(root / "sys/class/hidraw/hidraw3/dev") << "241:3\n";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_P(NodeAccessTest, SaysWhatTheMachineShows) {
  const AccessCase& c = GetParam();
  for (std::string place : c.rules) {
    const bool masked = place.ends_with("->null");
    // Cuts the six characters of "->null", so "etc/udev/rules.d->null" becomes "etc/udev/rules.d".
    // The place is a copy, and the case itself stays unchanged.
    if (masked) place.resize(place.size() - 6);
    fs::create_directories(root / place);
    if (masked) {
      // udev's way to switch a rule off: a link to /dev/null in etc hides the file of the same
      // name under usr/lib, so that case expects RuleMissing.
      fs::create_symlink("/dev/null", root / place / RULE);
    } else {
      std::ofstream(root / place / RULE) << "SUBSYSTEM==\"hidraw\", TAG+=\"uaccess\"\n";
    }
  }
  if (c.tag != nullptr) {
    fs::create_directories(root / "run/udev/data");
    // udev names its record of a character device after "c" and the device numbers, here the 241:3
    // written to sysfs in SetUp.
    std::ofstream(root / "run/udev/data/c241:3") << "I:1234\n" << c.tag << "\nE:ID_VENDOR=Kelvox\n";
  }
  if (c.nodeOpens) {
    fs::create_directories(root / "dev");
    std::ofstream(root / "dev/hidraw3") << "";
  }
  const NodeAccessFinding finding = DiagnoseNodeAccess(root.string(), NODE, RULE);
  EXPECT_EQ(finding.why, c.why);
  // The path is given as the machine sees it, without the temporary root in front, and is empty
  // when no rule is named.
  EXPECT_EQ(finding.rulePath, c.rulePath);
}

// The cases also fix the order of judgement. A node that opens gives NotPermissions even with no
// rule, and a missing rule outweighs a uaccess tag in the record. With a rule present, the tag
// decides: "G:uaccess" and "Q:uaccess" both give SeatOnly, while "G:seat" or no record gives
// RuleNotApplied.
INSTANTIATE_TEST_SUITE_P(
    Machines, NodeAccessTest,
    ::testing::Values(AccessCase{"NoRule", {}, "G:uaccess", false, NodeAccess::RuleMissing, ""},
                      AccessCase{"RuleMaskedInEtc",
                                 {"etc/udev/rules.d->null", "usr/lib/udev/rules.d"},
                                 nullptr,
                                 false,
                                 NodeAccess::RuleMissing,
                                 ""},
                      AccessCase{"RuleInstalledAfterThePlug",
                                 {"usr/lib/udev/rules.d"},
                                 "G:seat",
                                 false,
                                 NodeAccess::RuleNotApplied,
                                 "/usr/lib/udev/rules.d/60-kelvox.rules"},
                      AccessCase{"RuleAndNoRecordOfTheNode",
                                 {"lib/udev/rules.d"},
                                 nullptr,
                                 false,
                                 NodeAccess::RuleNotApplied,
                                 "/lib/udev/rules.d/60-kelvox.rules"},
                      AccessCase{"RuleInEtcHidesThePackagesOne",
                                 {"etc/udev/rules.d", "usr/lib/udev/rules.d"},
                                 "Q:uaccess",
                                 false,
                                 NodeAccess::SeatOnly,
                                 "/etc/udev/rules.d/60-kelvox.rules"},
                      AccessCase{"TaggedForTheSeat",
                                 {"usr/lib/udev/rules.d"},
                                 "G:uaccess",
                                 false,
                                 NodeAccess::SeatOnly,
                                 "/usr/lib/udev/rules.d/60-kelvox.rules"},
                      AccessCase{"NodeOpensNow", {}, nullptr, true, NodeAccess::NotPermissions, ""}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// This name is no path under /dev, so there are no device numbers or record to look up, and the
// root does not exist either; the answer must still be RuleMissing.
TEST(NodeAccess, AUnitWithoutANodeIsJudgedByTheRuleAlone) {
  EXPECT_EQ(DiagnoseNodeAccess("/kelvox-no-such-machine", "virtual:kelvox-unit", RULE).why,
            NodeAccess::RuleMissing);
}

}  // namespace
