// The Win32 calls of the Windows backend; see win32_api.h.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/framework/text_fit.h"
#include "ui/framework/win32/win32_api.h"

namespace kalvex::ui::win32 {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }
HWND hwnd(Handle h) { return static_cast<HWND>(h); }

// Ties a dialog to its owner. It is allocated when the dialog is made, arrives as the lParam of
// WM_INITDIALOG, stays in GWLP_USERDATA and is deleted on WM_NCDESTROY.
struct DialogBinding {
  void* owner;
  DialogInit init;
  DialogMessage message;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The texts are fitted while no binding is stored, so the size messages this causes do not
    // reach the owner, and init finds the fitted layout. The binding is stored before init, since
    // init may itself cause messages for the owner.
    fitTexts(dialog);
    auto* binding = reinterpret_cast<DialogBinding*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    return binding->init(binding->owner, dialog);
  }
  auto* binding = reinterpret_cast<DialogBinding*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when there is no binding yet.
  if (binding == nullptr) return FALSE;
  // The last message a window gets. The owner is not told of it, and the pointer is cleared before
  // the binding goes.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
    delete binding;
    return FALSE;
  }
  // With no window focused (a run disables every control), keys reach the dialog as system
  // keys and the dialog manager never sees Escape: make it Cancel, as the dialog manager does.
  if (message == WM_SYSKEYDOWN && wParam == VK_ESCAPE && GetFocus() == nullptr) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  bool defaulted = false;
  const LRESULT result = binding->message(binding->owner, message, wParam, lParam, &defaulted);
  // FALSE leaves the message to the dialog manager's own handling.
  if (defaulted) return FALSE;
  // The dialog manager takes this message's result from the return value itself, not from
  // DWLP_MSGRESULT.
  if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
  // Set right before returning, as a message handled in between could overwrite it; TRUE makes the
  // dialog manager use it.
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
  return TRUE;
}


}  // namespace

int neededTextWidth(Handle control) {
  HWND child = hwnd(control);
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
  if (std::wstring(cls) == L"Button" && ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX || (style & BS_TYPEMASK) == BS_CHECKBOX)) {
    SIZE ideal{};  // the control's own measure: box, gap and text
    // If the control does not answer, ideal stays 0 and the control is not widened.
    SendMessageW(child, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
    return static_cast<int>(ideal.cx);
  }
  // SS_LEFT, SS_CENTER and SS_RIGHT are 0, 1 and 2, so a higher type is not one of the plain
  // aligned texts. With 0 as its need, fitTextWidths may move a control but does not widen it.
  if (std::wstring(cls) != L"Static" || (style & SS_TYPEMASK) > SS_RIGHT) return 0;  // icons, frames, ...
  const std::wstring text = windowText(child);
  std::wstring shown;
  for (std::size_t i = 0; i < text.size(); ++i) {  // "&&" shows one ampersand, "&x" underlines x
    if (text[i] == L'&' && i + 1 < text.size() && (style & SS_NOPREFIX) == 0) ++i;
    shown.push_back(text[i]);
  }
  HDC dc = GetDC(child);
  // A fresh DC has the system font, so the control's own is selected for measuring, and the old
  // one is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(child, dc);
  return static_cast<int>(size.cx);
}

void fitTexts(Handle window) {
  HWND dialog = hwnd(window);
  std::vector<HWND> children;
  std::vector<ControlBox> boxes;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    // From screen to client coordinates, with the rectangle taken as two points; SetWindowPos
    // below expects a child's position in the same coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    children.push_back(child);
    boxes.push_back(ControlBox{r.left, r.top, r.right, r.bottom, neededTextWidth(child)});
  }
  const std::vector<ControlBox> before = boxes;
  const int wider = fitTextWidths(boxes);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const ControlBox &b = boxes[i], &was = before[i];
    if (b.left == was.left && b.right == was.right) continue;
    SetWindowPos(children[i], nullptr, b.left, b.top, b.right - b.left, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (wider > 0) {
    RECT r;
    GetWindowRect(dialog, &r);
    // The frame keeps its thickness, so the client area widens by the same amount as the window:
    // 300 px with wider = 7 gives 307. SWP_NOMOVE makes the two zeros ignored.
    SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left + wider, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

Handle createDialog(int templateId, Handle parent, void* owner, DialogInit init, DialogMessage message) {
  auto* binding = new DialogBinding{owner, init, message};
  HWND dialog = CreateDialogParamW(instance(), MAKEINTRESOURCEW(templateId), hwnd(parent), dialogProc,
                                   reinterpret_cast<LPARAM>(binding));
  if (dialog == nullptr) {
    delete binding;
    return nullptr;
  }
  ShowWindow(dialog, SW_SHOW);
  return dialog;
}

// Blocks in a modal loop until endDialog is called, and returns the result given there.
std::intptr_t runDialog(int templateId, Handle parent, void* owner, DialogInit init, DialogMessage message) {
  auto* binding = new DialogBinding{owner, init, message};  // freed on WM_NCDESTROY
  return DialogBoxParamW(instance(), MAKEINTRESOURCEW(templateId), hwnd(parent), dialogProc,
                         reinterpret_cast<LPARAM>(binding));
}

// For dialogs from runDialog; one from createDialog is closed with destroy, as EndDialog would not
// destroy it.
void endDialog(Handle dialog, int result) { EndDialog(hwnd(dialog), result); }
void show(Handle window) { ShowWindow(hwnd(window), SW_SHOW); }
void hide(Handle window) { ShowWindow(hwnd(window), SW_HIDE); }
void setMinimized(Handle window, bool minimized) { ShowWindow(hwnd(window), minimized ? SW_MINIMIZE : SW_RESTORE); }
bool isVisible(Handle window) { return IsWindowVisible(hwnd(window)) != FALSE; }

void destroy(Handle window) {
  // A window already gone is left alone. For a dialog, destroying it brings the WM_NCDESTROY that
  // frees its binding.
  if (IsWindow(hwnd(window))) DestroyWindow(hwnd(window));
}

Handle dialogItem(Handle dialog, int id) { return GetDlgItem(hwnd(dialog), id); }
bool hasSystemMenuStyle(Handle window) { return (GetWindowLongPtrW(hwnd(window), GWL_STYLE) & WS_SYSMENU) != 0; }

std::intptr_t sendMessage(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return SendMessageW(hwnd(window), message, wParam, lParam);
}

bool postMessage(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return PostMessageW(hwnd(window), message, wParam, lParam) != FALSE;
}

bool takePendingClose(Handle window) {
  HWND h = hwnd(window);
  MSG msg;
  // Takes the first queued message of one kind for the window (or any, for keys that go to a
  // child) when it is a close.
  auto take = [&msg](HWND target, UINT message, bool (*isClose)(const MSG&)) {
    // Peeked without removing first, so that a message that is no close, such as a minimize
    // command, stays queued for its window.
    if (!PeekMessageW(&msg, target, message, message, PM_NOREMOVE) || !isClose(msg)) return false;
    PeekMessageW(&msg, target, message, message, PM_REMOVE);
    return true;
  };
  // The tests stop at the first hit, so a call takes at most one message. The system uses the low
  // four bits of a system command itself, so they are masked off: 0xF063 becomes 0xF060, which is
  // SC_CLOSE.
  return take(h, WM_CLOSE, [](const MSG&) { return true; }) ||
         take(h, WM_SYSCOMMAND, [](const MSG& m) { return (m.wParam & 0xFFF0) == SC_CLOSE; }) ||
         take(h, WM_NCLBUTTONUP, [](const MSG& m) { return m.wParam == HTCLOSE; }) ||
         take(h, WM_NCLBUTTONDOWN, [](const MSG& m) { return m.wParam == HTCLOSE; }) ||
         take(nullptr, WM_SYSKEYDOWN, [](const MSG& m) { return m.wParam == VK_F4; });
}

// With revert the window's menu goes back to the default and the result is null; without it the
// result is the window's own copy, which appendMenu can change.
Handle systemMenu(Handle window, bool revert) { return GetSystemMenu(hwnd(window), revert ? TRUE : FALSE); }

bool appendMenu(Handle menu, std::uint32_t flags, std::uint32_t id, const wchar_t* text) {
  return AppendMenuW(static_cast<HMENU>(menu), flags, id, (flags & MF_SEPARATOR) ? nullptr : text) != FALSE;
}

Handle loadIcon(int id) { return LoadIconW(instance(), MAKEINTRESOURCEW(id)); }

std::wstring moduleFileName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

int messageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type) {
  return MessageBoxW(hwnd(owner), text, caption, type);
}


std::wstring windowText(Handle window) {
  const int length = GetWindowTextLengthW(hwnd(window));
  // One more for the terminator. The reported length can exceed the real text, so the buffer is
  // cut afterwards to what was copied.
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd(window), buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

void setWindowText(Handle window, const wchar_t* text) { SetWindowTextW(hwnd(window), text); }
std::uintptr_t setTimer(Handle window, std::uintptr_t id, std::uint32_t elapseMs) {
  // With no callback the timer arrives as WM_TIMER at the window; an id already running there is
  // replaced.
  return SetTimer(hwnd(window), id, elapseMs, nullptr);
}
bool killTimer(Handle window, std::uintptr_t id) { return KillTimer(hwnd(window), id) != FALSE; }
// The result does not mean success: it is true when the window was disabled before the call.
bool enable(Handle window, bool enabled) { return EnableWindow(hwnd(window), enabled ? TRUE : FALSE) != FALSE; }
bool isEnabled(Handle window) { return IsWindowEnabled(hwnd(window)) != FALSE; }
bool isIconic(Handle window) { return IsIconic(hwnd(window)) != FALSE; }

void clientSize(Handle window, int* width, int* height) {
  RECT r;
  GetClientRect(hwnd(window), &r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

namespace {

// EndPaint needs the PAINTSTRUCT that BeginPaint filled, so it is kept on the heap between the two
// calls.
struct PaintState {
  HWND window;
  PAINTSTRUCT ps;
};

}  // namespace

// Each call needs one endPaint, which frees the state. BeginPaint also clears the window's update
// region; without that WM_PAINT would keep coming.
Paint beginPaint(Handle window) {
  auto* state = new PaintState{hwnd(window), {}};
  HDC dc = BeginPaint(state->window, &state->ps);
  return Paint{dc, state};
}

void endPaint(Paint paint) {
  auto* state = static_cast<PaintState*>(paint.state);
  EndPaint(state->window, &state->ps);
  delete state;
}

void drawIcon(Handle dc, int x, int y, Handle icon) { DrawIcon(static_cast<HDC>(dc), x, y, static_cast<HICON>(icon)); }
int systemMetric(int index) { return GetSystemMetrics(index); }

void initCommonControls(std::uint32_t size, std::uint32_t classes) {
  INITCOMMONCONTROLSEX init{size, classes};
  InitCommonControlsEx(&init);
}

}  // namespace kalvex::ui::win32
