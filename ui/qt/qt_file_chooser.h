#pragma once
#include <optional>
#include <string>

#include "ui/dialog_window.h"

class QWidget;

// The file chooser of the Qt host: a modal QFileDialog over owner for one
// existing file, opened in the folder of the last file chosen (kept in the
// application's settings) or else the home folder.
std::optional<std::string> ChooseFileOver(QWidget& owner, const FileChooserRequest& request);
