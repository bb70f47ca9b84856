/*
 * Describes the updater's two dialogs, its menu text and its icon as constant tables. The dialog
 * templates are reached by name, the text and the icon by id through the lookups at the end.
 * Tables refer to one another, the About controls to the icon and the templates to their controls,
 * so each is defined after what it uses.
 */
#include "app/resources.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/resource.h"
#include "app/version_info.h"
#include "ui/dialog_constants.h"

// Declared outside the unnamed namespace: inside it these would name separate, file-local objects
// and not link to the icon data.
extern const std::uint8_t KELVOX_ICON_PNG_48[];
extern const std::size_t KELVOX_ICON_PNG_48_SIZE;
extern const std::uint8_t KELVOX_ICON_PNG_96[];
extern const std::size_t KELVOX_ICON_PNG_96_SIZE;
extern const std::uint8_t KELVOX_ICON_PNG_256[];
extern const std::size_t KELVOX_ICON_PNG_256_SIZE;

namespace {

// Named explicitly so the layout does not follow the machine's default font.
constexpr std::string_view DIALOG_FONT = "DejaVu Sans";
constexpr int DIALOG_POINT_SIZE = 8;

const std::array MAIN_ICON_IMAGES{
    IconImage{48, {KELVOX_ICON_PNG_48, KELVOX_ICON_PNG_48_SIZE}},
    IconImage{96, {KELVOX_ICON_PNG_96, KELVOX_ICON_PNG_96_SIZE}},
    IconImage{256, {KELVOX_ICON_PNG_256, KELVOX_ICON_PNG_256_SIZE}},
};
const IconResource MAIN_ICON{IDI_MAIN, 48, 48, MAIN_ICON_IMAGES};

// The columns share a right edge: the bar ends at 7 + 192 = 199 and CANCEL at 139 + 60 = 199.
const std::array UPDATER_CONTROLS{
    DialogControl{IDC_PROGRESS, ControlKind::ProgressBar, "", 7, 84, 192, 12, CS_BORDER},
    DialogControl{IDC_LOG, ControlKind::Edit, "", 7, 7, 191, 71,
                  CS_BORDER | CS_TABSTOP | CS_MULTILINE | CS_AUTOVSCROLL | CS_READONLY},
    DialogControl{IDC_EXEC_UPDATE, ControlKind::PushButton, "EXEC UPDATE", 7, 102, 124, 32, CS_TABSTOP},
    DialogControl{IDCANCEL, ControlKind::PushButton, "CANCEL", 139, 102, 60, 32, CS_TABSTOP},
};

// The first two texts end at 159 and 176, short of the OK button at 178; the third may run to 228
// because it starts at 40, below the button's bottom edge at 23.
const std::array ABOUT_CONTROLS{
    DialogControl{IDC_STATIC, ControlKind::Icon, "", 11, 17, 20, 20, CS_NONE, &MAIN_ICON},
    DialogControl{IDC_STATIC, ControlKind::Static, KELVOX_ABOUT_VERSION, 40, 10, 119, 8,
                  CS_GROUP | CS_NOPREFIX},
    DialogControl{IDC_STATIC, ControlKind::Static, "Copyright (C) 2026 Kelvox", 40, 25, 136, 8, CS_GROUP},
    DialogControl{IDC_STATIC, ControlKind::Static, KELVOX_ABOUT_FILE_VERSION, 40, 40, 188, 8,
                  CS_GROUP | CS_NOPREFIX},
    DialogControl{IDOK, ControlKind::PushButton, "OK", 178, 7, 50, 16,
                  CS_TABSTOP | CS_GROUP | CS_DEFPUSHBUTTON},
};

}  // namespace

const DialogTemplate UPDATER_TEMPLATE{
    IDD_UPDATER, KELVOX_CAPTION, 0, 0, 208, 141, DIALOG_FONT, DIALOG_POINT_SIZE, true, UPDATER_CONTROLS};

const DialogTemplate ABOUT_TEMPLATE{
    IDD_ABOUT, "About Kelvox Updater", 0, 0, 235, 55, DIALOG_FONT, DIALOG_POINT_SIZE, false, ABOUT_CONTROLS};

bool LoadString(int id, std::string& text) {
  text.clear();
  if (id == IDS_ABOUT_MENU) {
    text = "&About Kelvox Updater...";
    return true;
  }
  return false;
}

// The pointer is to a static object, so the caller must not delete it.
const IconResource* LoadIcon(int id) {
  return id == IDI_MAIN ? &MAIN_ICON : nullptr;
}
