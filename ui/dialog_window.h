#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/icon_resource.h"
#include "ui/window_handle.h"

// What a file chooser offers: its caption, and the files it lists by name
// (filterName, with patterns such as "*.hex").
struct FileChooserRequest {
  std::string caption;
  std::string filterName;
  std::vector<std::string> patterns;
};

// The live window of a running dialog, as a host provides it. All calls come
// from the thread that runs the dialog; other threads reach the window only
// through PostMessage on its Handle().
class IDialogWindow {
 public:
  virtual ~IDialogWindow() = default;

  virtual const DialogTemplate& Template() const = 0;
  virtual WindowHandle Handle() const = 0;

  // Controls by id; calls naming an id the template lacks do nothing.
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string GetControlText(int id) const = 0;
  // Edit selection in characters of the control's text (CR LF counts two);
  // positions past the end land at the end.
  virtual void SetEditSelection(int id, int start, int end) = 0;
  virtual void ScrollCaret(int id) = 0;
  // The bar shows position within [lower, upper]; positions outside are
  // clamped to it.
  virtual void SetProgressRange(int id, std::uint16_t lower, std::uint16_t upper) = 0;
  virtual void SetProgressPos(int id, int position) = 0;

  // Ticks reach CDialog::OnTimer with the identifier until the window ends;
  // setting an identifier again restarts it with the new period.
  virtual void SetTimer(unsigned id, unsigned periodMs) = 0;

  // Modal box owned by this window with one OK button and the icon in
  // type's MB_ICON bits; returns IDOK once the user has closed it. Ticks and
  // posted messages keep arriving while it is open. detail, when not empty,
  // stands beneath text in smaller print: why it happened and what to do
  // (one line each).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type,
                         const std::string& detail) = 0;

  // Modal chooser of one existing file, owned by this window, opened in the
  // folder its last choice came from; the chosen file's whole path, or
  // nothing when it was cancelled. Ticks and posted messages keep arriving
  // while it is open.
  virtual std::optional<std::string> ChooseFile(const FileChooserRequest& request) = 0;

  virtual void SetIcon(const IconResource& icon, bool big) = 0;
  // The window menu (context menu and F1 on Linux); a chosen entry reaches
  // CDialog::OnSysCommand with its id.
  virtual void AppendMenu(unsigned flags, unsigned id, const std::string& text) = 0;

  // Ends the modal loop once the current handler returns.
  virtual void EndDialog(int result) = 0;
};
