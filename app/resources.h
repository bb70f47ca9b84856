#pragma once
#include <string>

#include "ui/dialog_template.h"
#include "ui/icon_resource.h"

// The updater's resources: its two dialog templates, its string table and
// its icon.
extern const DialogTemplate UPDATER_TEMPLATE;  // IDD_UPDATER
extern const DialogTemplate ABOUT_TEMPLATE;    // IDD_ABOUT

// False, leaving text empty, for an id the string table lacks.
bool LoadString(int id, std::string& text);
// nullptr for an id that names no icon.
const IconResource* LoadIcon(int id);
