// The desktop entry and AppStream metainfo as built, through the validators
// that distributions run on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

const std::string PACKAGING_DIR = KELVOX_PACKAGING_DIR;

bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command and returns its exit status, with its output in *output.
int RunTool(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    *output += buffer;
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Validation {
  const char* tool;
  const char* command;
  const char* file;
};

TEST(Packaging, DesktopFilesPassTheirValidators) {
  const Validation validations[] = {
      {"desktop-file-validate", "desktop-file-validate", "com.kelvox.Updater.desktop"},
      {"appstreamcli", "appstreamcli validate --no-net", "com.kelvox.Updater.metainfo.xml"},
      {"desktop-file-validate", "desktop-file-validate", "com.kelvox.Station.desktop"},
      {"appstreamcli", "appstreamcli validate --no-net", "com.kelvox.Station.metainfo.xml"},
  };
  for (const Validation& v : validations) {
    if (!HaveTool(v.tool)) {
      GTEST_SKIP() << v.tool << " is not installed";
    }
    std::string output;
    EXPECT_EQ(RunTool(std::string(v.command) + " '" + PACKAGING_DIR + "/" + v.file + "'", &output), 0)
        << v.file << ":\n"
        << output;
  }
}

// Both windows' metainfo: each launches its own entry and is offered for the
// unit's modalias; started from a file manager, the updater's entry passes
// the file it was opened on.
TEST(Packaging, MetainfoOffersEachWindowForTheUnitsModalias) {
  char modalias[64];
  std::snprintf(modalias, sizeof modalias, "<modalias>usb:v%04Xp%04Xd*</modalias>",
                static_cast<unsigned>(KELVOX_USB_VENDOR_ID), static_cast<unsigned>(KELVOX_USB_PRODUCT_ID));
  const std::pair<const char*, const char*> windows[] = {
      {"com.kelvox.Updater", "Exec=Kelvox_Updater_Ver110 %f\n"},
      {"com.kelvox.Station", "Exec=kelvox-station\n"}};
  for (const auto& [id, exec] : windows) {
    SCOPED_TRACE(id);
    const std::string metainfo = ReadFile(PACKAGING_DIR + "/" + id + ".metainfo.xml");
    EXPECT_NE(metainfo.find("<component type=\"desktop-application\">"), std::string::npos);
    EXPECT_NE(metainfo.find(modalias), std::string::npos) << metainfo;
    EXPECT_NE(metainfo.find(std::string("<launchable type=\"desktop-id\">") + id + ".desktop</launchable>"),
              std::string::npos);
    const std::string desktop = ReadFile(PACKAGING_DIR + "/" + id + ".desktop");
    EXPECT_NE(desktop.find(exec), std::string::npos) << desktop;
    EXPECT_NE(desktop.find(std::string("\nStartupWMClass=") + id + "\n"), std::string::npos) << desktop;
  }
}

// The MIME type the desktop entry declares: shared-mime-info compiles its
// definition without a complaint into a type of *.hex files, a kind of plain
// text whose files begin with a colon.
TEST(Packaging, TheFirmwareFilesMimeTypeCompilesAndIsTheEntrysType) {
  if (!HaveTool("update-mime-database")) {
    GTEST_SKIP() << "update-mime-database is not installed";
  }
  const std::string mime = testing::TempDir() + "kelvox-mime-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + mime + "' && mkdir -p '" + mime + "/packages' && cp '" + PACKAGING_DIR +
                         "/kelvox-updater.xml' '" + mime + "/packages/'")
                            .c_str()),
            0);
  std::string output;
  EXPECT_EQ(RunTool("update-mime-database -V '" + mime + "'", &output), 0) << output;
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
  EXPECT_NE(ReadFile(mime + "/globs2").find(":text/x-hex:*.hex\n"), std::string::npos)
      << ReadFile(mime + "/globs2");
  EXPECT_NE(ReadFile(mime + "/subclasses").find("text/x-hex text/plain\n"), std::string::npos);
  EXPECT_NE(ReadFile(mime + "/magic").find("[50:text/x-hex]\n>0=\x00\x01:"), std::string::npos);
  const std::string desktop = ReadFile(PACKAGING_DIR + "/com.kelvox.Updater.desktop");
  EXPECT_NE(desktop.find("\nMimeType=text/x-hex;\n"), std::string::npos) << desktop;
  std::system(("rm -rf '" + mime + "'").c_str());
}

// Every PNG icon is the SVG drawing rendered at its size, so a change to the
// drawing cannot leave an old picture behind.
TEST(Packaging, EveryIconPictureIsTheDrawingAtItsSize) {
  if (!HaveTool("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert is not installed";
  }
  const std::string res = std::string(KELVOX_SOURCE_DIR) + "/app/res/";
  const std::pair<int, const char*> pictures[] = {
      {48, "kelvox-updater.png"}, {96, "kelvox-updater-96.png"}, {256, "kelvox-updater-256.png"}};
  for (const auto& [size, name] : pictures) {
    std::string output;
    const std::string rendered = testing::TempDir() + "kelvox-icon-" + std::to_string(size) + ".png";
    const std::string side = std::to_string(size);
    std::string command = "rsvg-convert --width ";
    command.append(side).append(" --height ").append(side);
    command.append(" --keep-aspect-ratio '").append(res).append("kelvox-updater.svg'");
    command.append(" --output '").append(rendered).append("'");
    ASSERT_EQ(RunTool(command, &output), 0) << output;
    EXPECT_EQ(ReadFile(rendered), ReadFile(res + name)) << name << " is not the drawing at " << size << " px";
  }
}

}  // namespace
