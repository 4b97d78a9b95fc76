#pragma once

#include "ui/framework/afx.h"

// The About box: the icon, the version and OK.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  DECLARE_MESSAGE_MAP()
};
