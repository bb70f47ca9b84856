// The desktop entry and AppStream metainfo as built, through the validators
// that distributions run on them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

TEST(Packaging, MetainfoOffersTheToolForTheUnitsModalias) {
  char modalias[64];
  std::snprintf(modalias, sizeof modalias, "<modalias>usb:v%04Xp%04Xd*</modalias>",
                static_cast<unsigned>(KELVOX_USB_VENDOR_ID), static_cast<unsigned>(KELVOX_USB_PRODUCT_ID));
  const std::string metainfo = ReadFile(PACKAGING_DIR + "/com.kelvox.Updater.metainfo.xml");
  EXPECT_NE(metainfo.find("<component type=\"desktop-application\">"), std::string::npos);
  EXPECT_NE(metainfo.find(modalias), std::string::npos) << metainfo;
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">com.kelvox.Updater.desktop</launchable>"),
            std::string::npos);
  const std::string desktop = ReadFile(PACKAGING_DIR + "/com.kelvox.Updater.desktop");
  EXPECT_NE(desktop.find("Exec=Kelvox_Updater_Ver110\n"), std::string::npos);
}

}  // namespace
