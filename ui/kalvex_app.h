#pragma once

#include "ui/framework/afx.h"

// The application: shows the main dialog modally and ends when it ends.
class CKalvexApp : public CWinApp {
 public:
  CKalvexApp();
  BOOL InitInstance() override;
  DECLARE_MESSAGE_MAP()
};
