// Root's outputs in a sticky world-writable folder (as /tmp) where another
// user has planted a link to root's file, a dangling link and a hard link to
// a file of their own: every output of kelvox-flash, kelvox-hexgen and the
// virtual unit is refused as the kernel refuses a shell's '>' there, with the
// link protections set as Debian sets them, and what the names lead to is
// left as it was. A user's own link, in their own folder or root's in the
// shared one, still leads to its file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/link_protection.h"
#include "tests/support/other_user.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/virtual-unit/report_server.h"

namespace {

namespace fs = std::filesystem;

const std::string FLASH = KELVOX_FLASH_EXE;
const std::string HEXGEN = KELVOX_HEXGEN_EXE;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// mkdtemp writes the name it made over the Xs in path itself, and gives the folder mode 0700. On
// failure the result is empty, which SetUp asserts against and TearDown skips.
std::string MakeFolder(const char* pattern) {
  std::string path = pattern;
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
    if (!protection.Set()) GTEST_SKIP() << "the kernel's link protections cannot be set here";
    shared = MakeFolder("/tmp/kelvox-shared-XXXXXX");
    own = MakeFolder("/tmp/kelvox-root-XXXXXX");
    ASSERT_FALSE(shared.empty() || own.empty());
    // mkdtemp's 0700 would keep the other user out. 0777 lets them create names here, and the
    // sticky bit, 01000, brings the folder under the kernel's link protections.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    victim = own / "victim";
    std::ofstream(victim) << "root's own\n";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    HexGenOptions options;
    options.size = 4 * 1024;
    GeneratedHex hex;
    std::string error;
    ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
    firmware = own / "firmware.hex";
    std::ofstream(firmware, std::ios::binary) << hex.text;
    const fs::path nobodys = shared / "nobodys";
    const fs::path made = own / "made";
    // Run as the other user, so that the planted names are theirs. The unnamed stream closes at
    // the end of its statement, so nobodys exists with its text before the hard link is made.
    // symlink does not check its target, so they can name files inside root's 0700 folder;
    // own/made does not exist, so that link dangles.
    ASSERT_TRUE(AsOtherUser([&] {
      std::ofstream(nobodys) << "nobody's own\n";
      return ::symlink(victim.c_str(), (shared / "link").c_str()) == 0 &&
             ::symlink(made.c_str(), (shared / "dangling").c_str()) == 0 &&
             ::link(nobodys.c_str(), (shared / "hard").c_str()) == 0;
    }));
  }
  // GoogleTest calls this after a skip or a failed assertion in SetUp too, when a path may still
  // be empty. remove_all deletes links without following them, and the error code keeps a failure
  // from throwing.
  void TearDown() override {
    std::error_code ignored;
    if (!shared.empty()) fs::remove_all(shared, ignored);
    if (!own.empty()) fs::remove_all(own, ignored);
  }

  std::vector<std::string> SharedNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  LinkProtection protection;
  fs::path shared;
  fs::path own;
  fs::path victim;
  fs::path firmware;
};

struct Output {
  const char* name;
  // Writes path; true when it said it did.
  std::function<bool(const fs::path& path, const fs::path& firmware, const fs::path& own)> write;
};

bool Ran(const std::string& program, const std::vector<std::string>& arguments) {
  return RunChild(program, arguments).status == 0;
}

// The shell's row is the yardstick: if it succeeds where a refusal is expected, the folder or the
// kernel settings are at issue, not a tool. A row added here is tried against each planted link.
const Output OUTPUTS[] = {
    {"a shell's '>'",
     [](const fs::path& p, const fs::path&, const fs::path&) {
       // The path is passed as $0, the argument after the script, so the shell does not parse it
       // as code.
       return Ran("/bin/sh", {"-c", "echo x > \"$0\"", p.string()});
     }},
    {"kelvox-flash --save-flash",
     [](const fs::path& p, const fs::path& f, const fs::path&) {
       return Ran(FLASH, {"--virtual-unit", "--firmware", f.string(), "--save-flash", p.string()});
     }},
    {"kelvox-flash --log",
     [](const fs::path& p, const fs::path& f, const fs::path&) {
       return Ran(FLASH, {"--virtual-unit", "--firmware", f.string(), "--log", p.string()});
     }},
    {"kelvox-flash --report",
     [](const fs::path& p, const fs::path& f, const fs::path&) {
       return Ran(FLASH, {"--virtual-unit", "--firmware", f.string(), "--report", p.string()});
     }},
    {"kelvox-hexgen --out",
     [](const fs::path& p, const fs::path&, const fs::path&) {
       return Ran(HEXGEN, {"--size", "1K", "--out", p.string()});
     }},
    {"kelvox-hexgen --image",
     [](const fs::path& p, const fs::path&, const fs::path& o) {
       // --out goes to root's own folder, so the image path is the only planted name this run is
       // given.
       return Ran(HEXGEN, {"--size", "1K", "--out", (o / "out.hex").string(), "--image", p.string()});
     }},
    {"kelvox-virtual-unit --save-flash",
     [](const fs::path& p, const fs::path&, const fs::path&) {
       std::string error;
       return ReportServer().SaveImageArea(p.string(), &error);
     }},
};

// Seven outputs times three names make 21 tries on one fixture. Nothing is reset in between, so
// damage done by one try can make the later ones fail too; the first trace reported is the one to
// follow.
TEST_F(SharedFolderTest, AnotherUsersLinksAndHardLinksAreRefusedAndWhatTheyLeadToIsLeftAsItWas) {
  const std::vector<std::string> planted = {"dangling", "hard", "link", "nobodys"};
  ASSERT_EQ(SharedNames(), planted);
  for (const Output& output : OUTPUTS) {
    for (const char* name : {"link", "dangling", "hard"}) {
      SCOPED_TRACE(std::string(output.name) + " to " + name);
      EXPECT_FALSE(output.write(shared / name, firmware, own)) << "written";
      EXPECT_EQ(ReadText(victim), "root's own\n");
      EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_FALSE(fs::exists(fs::symlink_status(own / "made"))) << "the dangling link's file was made";
      // hard and nobodys are two names of one file, so a write through hard would show here.
      EXPECT_EQ(ReadText(shared / "nobodys"), "nobody's own\n");
      EXPECT_EQ(SharedNames(), planted) << "a part or a file was left";
    }
  }
}

TEST_F(SharedFolderTest, AUsersOwnLinkStillLeadsToItsFile) {
  // Root's link in the shared folder, to root's file.
  const fs::path dump = own / "dump.bin";
  std::ofstream(dump) << "old";
  fs::create_symlink(dump, shared / "roots-link");
  EXPECT_TRUE(Ran(FLASH, {"--virtual-unit", "--firmware", firmware.string(), "--save-flash",
                          (shared / "roots-link").string()}));
  // The old text is 3 bytes long, so the full image size shows that the write went through the
  // link.
  EXPECT_EQ(fs::file_size(dump), BootloaderModel::IMAGE_SIZE);
  EXPECT_TRUE(fs::is_symlink(shared / "roots-link"));

  // Another user's link in their own folder, to their own file, when they run the tool.
  const fs::path theirs = shared / "theirs";
  // A relative target is resolved from the folder that holds the link, so to-log leads to
  // theirs/log.txt. That file does not exist until the tool writes its log.
  ASSERT_TRUE(AsOtherUser([&] {
    return ::mkdir(theirs.c_str(), 0700) == 0 && ::symlink("log.txt", (theirs / "to-log").c_str()) == 0;
  }));
  const std::string firmwarePath = firmware.string();
  const std::string log = (theirs / "to-log").string();
  // To open the firmware the other user needs search permission on root's 0700 folder and read
  // permission on the file. The folder becomes 0701, so they still cannot list it.
  fs::permissions(own, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(firmware, fs::perms::others_read, fs::perm_options::add);
  EXPECT_TRUE(AsOtherUser([&] {
    ::execl(FLASH.c_str(), FLASH.c_str(), "-q", "--virtual-unit", "--firmware", firmwarePath.c_str(), "--log",
            log.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl could not start the program; otherwise the program has replaced this
    // process.
    return false;
  }));
  EXPECT_TRUE(fs::is_symlink(theirs / "to-log"));
  EXPECT_THAT(ReadText(theirs / "log.txt"), ::testing::HasSubstr("VERSION"));
}

}  // namespace
