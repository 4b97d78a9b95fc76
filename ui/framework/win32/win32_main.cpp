// The program's entry point: the framework starts the application object.
#include "ui/framework/afx.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  CWinApp* theApp = AfxGetApp();
  if (theApp == nullptr) return 1;
  theApp->InitInstance();
  return theApp->ExitInstance();
}
