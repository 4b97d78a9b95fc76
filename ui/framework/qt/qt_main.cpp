// The program's entry point: the framework starts the application object, as WinMain does.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/framework/afx.h"

namespace {

// True when Qt is told where to draw (QT_QPA_PLATFORM or -platform), or a display is set.
bool hasDisplay(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display Qt would abort with advice about reinstalling; say what is wrong instead.
  if (!hasDisplay(argc, argv)) {
    std::fputs("Kalvex needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set: start it from "
               "a desktop session, or use kalvex-bench for the benchmark without a window.\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  CWinApp* theApp = AfxGetApp();
  if (theApp == nullptr) return 1;
  if (!theApp->InitInstance()) return theApp->ExitInstance();
  return theApp->ExitInstance();
}
