#include "app/qt_session.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* s_program = "";
// What Qt said while it looked for its display: shown only if it found one.
std::vector<std::pair<QtMsgType, std::string>> s_heldMessages;
QtMessageHandler s_previousHandler = nullptr;

// Qt tells of a display it cannot reach as warnings, then a fatal message
// it would abort on. Those are held, and the fatal one ends the process.
void WhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    s_heldMessages.emplace_back(type, message.toStdString());
    return;
  }
  static_cast<void>(context);
  std::fprintf(stderr,
               "%s: no graphical session to show the window in (set DISPLAY or WAYLAND_DISPLAY, or start it "
               "from the desktop); on a terminal, use kelvox-flash\n",
               s_program);
  std::fflush(stderr);
  std::_Exit(NO_DISPLAY_STATUS);
}

}  // namespace

std::unique_ptr<QApplication> OpenQtSession(const char* program, char* argv0) {
  s_program = program;
  static int qtArgc = 1;
  static char* qtArgv[] = {argv0, nullptr};
  s_previousHandler = qInstallMessageHandler(WhileOpening);
  auto application = std::make_unique<QApplication>(qtArgc, qtArgv);
  qInstallMessageHandler(s_previousHandler);
  for (const auto& [type, text] : s_heldMessages) {
    const QString message = QString::fromStdString(text);
    qt_message_output(type, QMessageLogContext(), message);
  }
  s_heldMessages.clear();
  return application;
}
