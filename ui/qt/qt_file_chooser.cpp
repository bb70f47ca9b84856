#include "ui/qt/qt_file_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSettings>
#include <QStringList>
#include <QTreeView>

#include "ui/qt/qt_conversions.h"

namespace {
constexpr const char* LAST_FOLDER_KEY = "FileChooser/lastFolder";
// The chooser's size in characters and lines of its font.
constexpr int CHOOSER_COLUMNS = 110;
constexpr int CHOOSER_LINES = 28;
}  // namespace

std::optional<std::string> ChooseFileOver(QWidget& owner, const FileChooserRequest& request) {
  QStringList patterns;
  for (const std::string& pattern : request.patterns) {
    patterns << ToQt(pattern);
  }
  QSettings settings;
  QString folder = settings.value(QLatin1String(LAST_FOLDER_KEY)).toString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QDir::homePath();
  }
  QFileDialog chooser(&owner, ToQt(request.caption), folder);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setNameFilters(
      {ToQt(request.filterName) + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
       QStringLiteral("All files (*)")});
  // Wide enough for long firmware names with their size and date.
  chooser.setViewMode(QFileDialog::Detail);
  const QFontMetrics metrics = chooser.fontMetrics();
  chooser.resize(metrics.averageCharWidth() * CHOOSER_COLUMNS, metrics.height() * CHOOSER_LINES);
  // Qt's own chooser (no desktop one here) sizes its columns once, before
  // the folder is read: the size, type and date then keep their contents'
  // widths and the name takes the rest.
  if (auto* list = chooser.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  const QString chosen = chooser.selectedFiles().constFirst();
  settings.setValue(QLatin1String(LAST_FOLDER_KEY), QFileInfo(chosen).absolutePath());
  // The path in the file system's own bytes, as open() takes it.
  return QFile::encodeName(chosen).toStdString();
}
