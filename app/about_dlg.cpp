/*
 * Builds the About box from its dialog template alone.
 */
#include "app/about_dlg.h"

#include "app/resources.h"

CAboutDlg::CAboutDlg() : CDialog(ABOUT_TEMPLATE) {}
