#pragma once

class CDialog;
class IDialogWindow;

// Creates the window of a dialog from its template, runs it modally until it
// is ended and destroys it. owner, when given, is the running window the new
// one is modal over.
class IDialogHost {
 public:
  virtual ~IDialogHost() = default;
  virtual int RunModal(CDialog& dialog, IDialogWindow* owner) = 0;
};
