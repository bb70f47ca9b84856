#pragma once
#include <QFont>

#include "ui/dialog_host.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"

// Runs dialogs as real Qt Widgets windows: fixed size, no minimise or
// maximise, controls at their template places in the template's font. A
// QApplication must exist on the calling thread.
class QtDialogHost final : public IDialogHost {
 public:
  int RunModal(CDialog& dialog, IDialogWindow* owner) override;
};

// The dialog base units of a font (see dialog_units.h).
DialogBaseUnits MeasureDialogBaseUnits(const QFont& font);
QFont DialogFont(const DialogTemplate& dialogTemplate);
