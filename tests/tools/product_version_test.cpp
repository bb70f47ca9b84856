// Every place that shows the product's version shows the one the build's
// project() gives: the window's caption, the About box, the version block,
// kelvox-flash --version, the AppStream metainfo and the Debian changelog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/kelvox_dlg.h"
#include "app/resources.h"
#include "app/version_info.h"
#include "tests/link/no_hid_platform.h"
#include "tests/support/child_process.h"
#include "ui/dialog_constants.h"
#include "ui/headless/headless_host.h"
#include "version/product_version.h"

namespace {

namespace fs = std::filesystem;

const std::string VERSION = KELVOX_PROJECT_VERSION;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The caption of the real window and of its error box, as a user sees them.
struct ShownCaptions {
  std::string window;
  std::string box;
};

ShownCaptions RunWindowToItsErrorBox() {
  ShownCaptions shown;
  HeadlessHost host;
  host.Hooks().drive = [&shown](HeadlessWindow& window) {
    shown.window = window.Template().caption;
    window.RunUntilEnded();
  };
  host.Hooks().messageBox = [&shown](HeadlessWindow&, const ShownMessageBox& box) {
    shown.box = box.caption;
    return IDOK;
  };
  NoHidPlatform platform;
  CKelvoxDlg dlg(platform, (fs::path(testing::TempDir()) / "absent" / "firmware.hex").string());
  dlg.DoModal(host);
  return shown;
}

// The About box's line that names the product.
std::string AboutProductLine() {
  for (const DialogControl& control : ABOUT_TEMPLATE.controls) {
    std::string text(control.text);
    if (text.starts_with("Kelvox Updater")) return text;
  }
  return "(no product line)";
}

// What follows prefix in text, up to the quote, bracket or space that ends
// a version.
std::string VersionAfter(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return "(no " + prefix + ")";
  const std::size_t start = at + prefix.size();
  return text.substr(start, text.find_first_of("\"') ", start) - start);
}

struct Place {
  const char* name;
  std::function<std::string()> shown;
  std::string expected;
};

void PrintTo(const Place& place, std::ostream* os) {
  *os << place.name;
}

class ProductVersion : public testing::TestWithParam<Place> {};

TEST_P(ProductVersion, IsTheProjectVersion) {
  const Place& place = GetParam();
  EXPECT_EQ(place.shown(), place.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ProductVersion,
    testing::Values(
        Place{"GeneratedHeader", [] { return std::string(KELVOX_VERSION); }, VERSION},
        Place{"WindowCaption", [] { return RunWindowToItsErrorBox().window; },
              "Kelvox Updater Ver" + VERSION},
        Place{"BoxCaption", [] { return RunWindowToItsErrorBox().box; }, "Kelvox Updater Ver" + VERSION},
        Place{"AboutBox", AboutProductLine, "Kelvox Updater Version " + VERSION},
        Place{"VersionBlockProduct", [] { return std::string(KELVOX_VERSION_INFO.productVersionText); },
              VERSION},
        Place{"VersionBlockFile", [] { return std::string(KELVOX_VERSION_INFO.fileVersionText); }, VERSION},
        Place{"FlashVersionOption", [] { return RunChild(KELVOX_FLASH_EXE, {"--version"}).out; },
              "kelvox-flash " + VERSION + "\n"},
        Place{"Metainfo",
              [] {
                return VersionAfter(
                    ReadFile(fs::path(KELVOX_PACKAGING_DIR) / "com.kelvox.Updater.metainfo.xml"),
                    "<release version=\"");
              },
              VERSION},
        Place{"DebianChangelog",
              [] {
                return VersionAfter(ReadFile(fs::path(KELVOX_PACKAGING_DIR) / "changelog"),
                                    "kelvox-updater (");
              },
              VERSION}),
    [](const testing::TestParamInfo<Place>& info) { return info.param.name; });

}  // namespace
