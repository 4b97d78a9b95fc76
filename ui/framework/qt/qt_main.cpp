// The program's entry point: the framework starts the application object, as WinMain does.
#include <QApplication>

#include "ui/framework/afx.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CWinApp* theApp = AfxGetApp();
  if (theApp == nullptr) return 1;
  if (!theApp->InitInstance()) return theApp->ExitInstance();
  return theApp->ExitInstance();
}
