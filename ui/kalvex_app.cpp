#include "ui/kalvex_app.h"

#include <cstdio>
#include <cstdlib>

#include "engine/controller.h"
#include "ui/kalvex_dlg.h"

BEGIN_MESSAGE_MAP(CKalvexApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CKalvexApp::CKalvexApp() = default;

BOOL CKalvexApp::InitInstance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(L"Local AppWizard-Generated Applications");
  {
    CKalvexDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    if (kalvex::runInProgress()) {
      // Closed during a run: end here, before anything the run's threads use is torn down.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    m_pMainWnd = nullptr;
  }
  return FALSE;
}
