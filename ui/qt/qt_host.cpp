/*
 * Runs a dialog in a window that lives on the stack for one modal call, and supplies the font and
 * font measurements for dialog layout.
 */
#include "ui/qt/qt_host.h"

#include <QFontMetrics>

#include "ui/dialog.h"
#include "ui/qt/qt_dialog_window.h"

DialogBaseUnits MeasureDialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  return {AverageCharWidthFromAlphabet(metrics.horizontalAdvance(QLatin1String(DIALOG_UNIT_ALPHABET))),
          metrics.height()};
}

QFont DialogFont(const DialogTemplate& dialogTemplate) {
  QFont font(QString::fromLatin1(dialogTemplate.fontName.data(),
                                 static_cast<qsizetype>(dialogTemplate.fontName.size())),
             dialogTemplate.pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

int QtDialogHost::RunModal(CDialog& dialog, IDialogWindow* owner) {
  QtDialogWindow window(dialog, dynamic_cast<QtDialogWindow*>(owner));
  dialog.AttachWindow(&window);
  // Runs with the window attached but before the loop; if it ends the dialog, RunModalLoop returns
  // that result at once.
  dialog.OnInitDialog();
  const int result = window.RunModalLoop();
  dialog.AttachWindow(nullptr);
  return result;
}
