#pragma once
#include "ui/dialog.h"

// The About box: the icon, the version and the ownership notice.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
