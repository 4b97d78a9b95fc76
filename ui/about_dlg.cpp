/*
 * Ties the dialog to its IDD_ABOUTBOX template; with an empty message map, handling falls to
 * CDialog.
 */
#include "ui/about_dlg.h"

#include "ui/resources/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()
