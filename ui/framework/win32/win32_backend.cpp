// The framework over plain Win32: dialogs from the .rc templates, a dialog procedure that
// dispatches through the message maps, the real system menu, message boxes and threads. The
// Win32 calls themselves go through win32_api.h.
#include <map>
#include <memory>
#include <set>

#include "ui/framework/backend.h"
#include "ui/framework/win32/win32_api.h"
#include "ui/framework/win32/win32_backend.h"

namespace kalvex::ui {

namespace {

// Posted to a modal dialog once its loop runs, to call the modal hook from inside it.
constexpr UINT kModalStarted = WM_APP + 0x3F0;
// The dialogs now in a modal loop, by which backendEndDialog tells them from modeless ones. A null
// entry stands for a modal dialog that backendRunModal has started but whose handle is not known
// yet.
std::set<HWND> g_modal;
// Whether the message being handled went to default processing (then the dialog manager does it).
thread_local bool t_defaulted = false;

int onInitDialog(void* owner, win32::Handle dialog) {
  auto* d = static_cast<CDialog*>(owner);
  // Set before OnInitDialog, whose code reaches the window and its controls through m_hWnd.
  d->m_hWnd = dialog;
  const BOOL focusFirst = d->OnInitDialog();
  // erase returns 1 only if the placeholder was waiting, so a dialog created without one is not
  // recorded as modal.
  if (g_modal.erase(nullptr) != 0) {  // the modal dialog backendRunModal is starting
    g_modal.insert(dialog);
    if (modalDialogHook()) win32::postMessage(dialog, kModalStarted, 0, 0);
  }
  return focusFirst;
}

std::intptr_t onMessage(void* owner, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                        bool* defaulted) {
  auto* d = static_cast<CDialog*>(owner);
  // Consumed here, so the message maps do not see it. The hook is looked up again because it may
  // have been removed since the message was posted.
  if (message == kModalStarted) {
    if (modalDialogHook()) modalDialogHook()(*d);
    return 0;
  }
  // A handler can send messages that re-enter this function. Without saving the flag, an inner
  // message that was handled would clear the mark an outer one had already set through
  // backendDefaultProcessing.
  const bool saved = t_defaulted;
  t_defaulted = false;
  const LRESULT result = d->WindowProc(message, wParam, lParam);
  *defaulted = t_defaulted;
  t_defaulted = saved;
  return result;
}

}  // namespace

HWND backendCreateDialog(CDialog* owner, const DialogTemplate& t, HWND parent) {
  return win32::createDialog(t.id, parent, owner, onInitDialog, onMessage);
}

intptr_t backendRunModal(CDialog* owner, const DialogTemplate& t, HWND parent) {
  // Must precede runDialog, which returns only after the dialog has ended.
  g_modal.insert(nullptr);  // claimed by the dialog's WM_INITDIALOG
  const intptr_t result = win32::runDialog(t.id, parent, owner, onInitDialog, onMessage);
  // If no dialog came up and m_hWnd is still null, this removes the unclaimed placeholder instead.
  g_modal.erase(owner->m_hWnd);
  return result;
}

void backendEndDialog(HWND dialog, int result) {
  // Only a dialog in a modal loop has a loop to end and a result to return; for a modeless one the
  // result is dropped.
  if (g_modal.count(dialog) != 0) {
    win32::endDialog(dialog, result);
  } else {
    win32::hide(dialog);  // a modeless dialog ends hidden, as its owner destroys it
  }
}

void backendDestroyDialog(HWND dialog) { win32::destroy(dialog); }
HWND backendChild(HWND dialog, int id) { return win32::dialogItem(dialog, id); }
bool backendHasSystemMenu(HWND window) { return win32::hasSystemMenuStyle(window); }

LRESULT backendSendMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return win32::sendMessage(wnd->m_hWnd, message, wParam, lParam);
}

// Only records the request: onMessage passes the flag on once WindowProc has returned, so the
// default action happens after the handler's remaining code, not at this call. The 0 is not the
// message's real result.
LRESULT backendDefaultProcessing(CWnd*, UINT, WPARAM, LPARAM) {
  t_defaulted = true;
  return 0;
}

void backendAttachSystemMenu(HWND window, CMenu& menu, BOOL revert) {
  menu.m_hMenu = win32::systemMenu(window, revert != FALSE);
}

bool backendAppendMenu(CMenu& menu, const CMenu::Item& item) {
  return win32::appendMenu(menu.m_hMenu, item.flags, item.id, item.text);
}

HICON backendLoadIcon(int id) { return win32::loadIcon(id); }

CString backendExecutableName() {
  std::wstring name = win32::moduleFileName();
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // name. "C:\App\tool.v2.exe" becomes "tool.v2.exe" here and "tool.v2" below, as only the last
  // extension is cut.
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return CString(name.substr(0, name.find_last_of(L'.')));
}

int backendMessageBox(const MessageBoxRequest& request) {
  HWND owner = request.owner != nullptr ? request.owner->m_hWnd : nullptr;
  // Both boxes take the same arguments and return the pressed button's id, so callers need not
  // know which one was shown.
  if (hasUnwrappableWord(request.text)) return win32::wrappingMessageBox(owner, request.text, request.caption, request.type);
  return win32::messageBox(owner, request.text, request.caption, request.type);
}


}  // namespace kalvex::ui

namespace win32 = kalvex::ui::win32;

bool kalvex::ui::backendPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return win32::postMessage(window, message, wParam, lParam);
}

BOOL CWnd::TakePendingClose() { return win32::takePendingClose(m_hWnd) ? TRUE : FALSE; }

void CWnd::GetWindowText(CString& text) const { text = CString(win32::windowText(m_hWnd)); }
void CWnd::SetWindowText(LPCTSTR text) { win32::setWindowText(m_hWnd, text); }
// The last argument is ignored: no callback reaches win32::setTimer, only the window, id and
// interval.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*) { return win32::setTimer(m_hWnd, id, elapseMs); }
BOOL CWnd::KillTimer(UINT_PTR id) { return win32::killTimer(m_hWnd, id) ? TRUE : FALSE; }
// The result tells whether the window was disabled before the call, not whether the call
// succeeded.
BOOL CWnd::EnableWindow(BOOL enable) { return win32::enable(m_hWnd, enable != FALSE) ? TRUE : FALSE; }
BOOL CWnd::IsWindowEnabled() const { return win32::isEnabled(m_hWnd) ? TRUE : FALSE; }
BOOL CWnd::IsIconic() const { return win32::isIconic(m_hWnd) ? TRUE : FALSE; }

// Client coordinates start at 0, 0, so right and bottom are also the width and height.
void CWnd::GetClientRect(CRect* rect) const {
  int width = 0, height = 0;
  win32::clientSize(m_hWnd, &width, &height);
  *rect = CRect{0, 0, width, height};
}

// Returns the icon that was set before for that size, as WM_SETICON does; the big and small icons
// are separate slots.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  constexpr UINT kSetIcon = 0x0080;  // WM_SETICON
  return reinterpret_cast<HICON>(win32::sendMessage(m_hWnd, kSetIcon, big ? ICON_BIG : ICON_SMALL,
                                                    reinterpret_cast<LPARAM>(icon)));
}

// 0 is unchecked, 1 checked and 2 the indeterminate state of a three-state box; SetCheck takes the
// same values.
int CButton::GetCheck() const {
  constexpr UINT kGetCheck = 0x00F0;  // BM_GETCHECK
  return static_cast<int>(win32::sendMessage(m_hWnd, kGetCheck, 0, 0));
}

void CButton::SetCheck(int check) {
  constexpr UINT kSetCheck = 0x00F1;  // BM_SETCHECK
  win32::sendMessage(m_hWnd, kSetCheck, static_cast<WPARAM>(check), 0);
}

// Painting lasts as long as this object: m_state carries what endPaint needs from beginPaint to
// the destructor, and m_hDC must not be used after that.
CPaintDC::CPaintDC(CWnd* wnd) : m_hDC(nullptr) {
  win32::Paint paint = win32::beginPaint(wnd->m_hWnd);
  m_hDC = paint.dc;
  m_state = paint.state;
}

CPaintDC::~CPaintDC() { win32::endPaint(win32::Paint{m_hDC, m_state}); }

void CPaintDC::DrawIcon(int x, int y, HICON icon) { win32::drawIcon(m_hDC, x, y, icon); }

int GetSystemMetrics(int index) { return win32::systemMetric(index); }

// win32::initCommonControls reports nothing back, so the result is TRUE whatever happened.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  win32::initCommonControls(init->dwSize, init->dwICC);
  return TRUE;
}

// No message loop runs here, so any window the program shows has to do its work inside
// InitInstance. Its result is not looked at: ExitInstance runs either way and supplies the exit
// code, while 1 means there was no application object.
int kalvexAppMain() {
  CWinApp* theApp = AfxGetApp();
  if (theApp == nullptr) return 1;
  theApp->InitInstance();
  return theApp->ExitInstance();
}
