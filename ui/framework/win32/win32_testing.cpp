// The test driver over Win32: each action is the message a person's action produces.
#include <chrono>

#include "ui/framework/backend.h"
#include "ui/framework/testing.h"
#include "ui/framework/win32/win32_api_testing.h"
#include "ui/framework/win32/win32_backend.h"

namespace kalvex::ui::testing {

// Registers the common control classes before the body runs, because a dialog whose template names
// an unregistered class cannot be created. The body gets argc by reference and may change it.
int runWithFramework(int argc, char** argv, int (*body)(int&, char**)) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  return body(argc, argv);
}

void typeText(CWnd& control, const std::wstring& text) { win32::typeText(control.m_hWnd, text); }
void pasteText(CWnd& control, const std::wstring& text) { win32::pasteText(control.m_hWnd, text); }
void clearText(CWnd& control) { win32::clearText(control.m_hWnd); }
void click(CWnd& control) { win32::click(control.m_hWnd); }
void doubleClick(CWnd& control) { win32::doubleClick(control.m_hWnd); }

void pressKey(CWnd& window, Key key) {
  win32::pressKey(window.m_hWnd, key == Key::enter    ? win32::Key::enter
                                 : key == Key::escape ? win32::Key::escape
                                                      : win32::Key::altSpace);
}

bool hasFocus(CWnd& control) { return win32::hasFocus(control.m_hWnd); }
void setFocus(CWnd& control) { win32::setFocus(control.m_hWnd); }

// Reads the real system menu and sends the chosen command, as choosing it does; opening the
// menu itself is left to the window manager.
std::vector<std::wstring> chooseFromSystemMenu(CWnd& window, UINT commandId, bool) {
  std::vector<std::wstring> texts = win32::menuTexts(window.m_hWnd);
  // The texts are read first, because the send returns only when the command's handler has
  // finished. A command that opens a modal dialog holds this call until something, such as the
  // modal dialog hook, ends it.
  window.SendMessage(WM_SYSCOMMAND, commandId, 0);
  return texts;
}

void setModalDialogHook(std::function<void(CDialog&)> hook) { kalvex::ui::modalDialogHook() = std::move(hook); }
std::vector<std::wstring> childTexts(CWnd& dialog) { return win32::childTexts(dialog.m_hWnd); }

std::vector<LabelFit> labelFits(CWnd& dialog) {
  std::vector<LabelFit> fits;
  for (const win32::TextFit& f : win32::labelFits(dialog.m_hWnd)) fits.push_back({f.text, f.needed, f.available, f.checkBox});
  return fits;
}

// The callback runs after this function has returned, when the next box opens, so it is captured
// by copy; whatever it refers to must still exist then. True tells the caller that boxes can be
// inspected here.
bool inspectNextMessageBox(std::function<void(const MessageBoxView&)> inspect) {
  win32::inspectNextMessageBox([inspect](const win32::MessageBoxLook& look) {
    inspect(MessageBoxView{look.text, look.scrolls, look.width, look.height, look.screenWidth, look.screenHeight});
  });
  return true;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    win32::pumpPending();
    win32::waitForInput(20);
  }
  // Asks once more, so a condition met by the last round's messages counts even when time is up.
  // With a timeout of 0 nothing is pumped.
  return done();
}

CRect controlRect(CWnd& control) {
  CRect r;
  win32::controlRect(control.m_hWnd, &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

std::pair<double, int> dialogBaseUnits(CWnd& dialog) {
  int x = 0, y = 0;
  win32::baseUnits(dialog.m_hWnd, &x, &y);
  return {x, y};
}

// Only an empty family, the reset, reports success. A named font is refused and nothing changes,
// so a caller can skip what needs it.
bool setShellDialogFont(const std::wstring& family, int) { return family.empty(); }

bool isVisible(CWnd& window) { return win32::isVisible(window.m_hWnd); }
// Posting returns at once and leaves the close in the queue until messages are next handled;
// sending would run the close inside this call.
void queueClose(CWnd& window) { window.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }
void setIconic(CWnd& window, bool iconic) { win32::setMinimized(window.m_hWnd, iconic); }
std::vector<std::uint32_t> renderPixels(CWnd& window, int* width, int* height) {
  return win32::renderClient(window.m_hWnd, width, height);
}

}  // namespace kalvex::ui::testing
