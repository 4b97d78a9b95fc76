// The user's actions and what a test reads off the windows, as Win32 calls; only the tests link
// this file. See win32_api_testing.h.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ui/framework/win32/win32_api_testing.h"

namespace kalvex::ui::win32 {

namespace {

// The neutral header hands out void*, and this turns it back into the type the Win32 calls take.
HWND hwnd(Handle h) { return static_cast<HWND>(h); }

// Posts the key rather than sending it, so that it goes through the queue and pumpPending can
// offer it to IsDialogMessageW, which turns Enter and Escape into dialog commands. A sent key
// would reach the control directly and skip that step. In the key-up, bits 30 and 31 say that the
// key was down and is now being released; the low 1 is the repeat count.
void postKey(HWND target, UINT key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
  pumpPending();
}

}  // namespace

namespace {

// The one pending inspection, set by inspectNextMessageBox and emptied by inspectTimer before it
// is called. Arming again before a box appears replaces the earlier callback.
std::function<void(const MessageBoxLook&)> g_inspect;

// Polls until a dialog of this thread is active and has a text control that it knows. Each early
// return leaves the timer running, so the next tick tries again. It runs inside the message box's
// own modal loop, which is what lets a test look at a box that blocks its caller.
void CALLBACK inspectTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = GetActiveWindow();
  wchar_t cls[16] = {};
  if (box == nullptr || GetClassNameW(box, cls, 16) == 0 || std::wstring(cls) != L"#32770") return;
  HWND shown = GetDlgItem(box, kWrappingMessageBoxTextId);
  if (shown == nullptr) shown = GetDlgItem(box, 0xFFFF);  // the system box's text
  if (shown == nullptr) return;
  // Stopped before inspect runs, so that a callback that pumps messages is not entered again by
  // another tick.
  KillTimer(nullptr, id);
  MessageBoxLook look{};
  for (wchar_t c : windowText(shown)) {
    if (c != L'\r') look.text.push_back(c);
  }
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE;
  // The range runs from 0 to nMax inclusive, so a page of 20 lines shows everything when nMax is
  // 19, and the text scrolls from nMax 20 on. For a control without a scroll bar GetScrollInfo
  // fails and the answer is false.
  look.scrolls = GetScrollInfo(shown, SB_VERT, &info) && info.nMax >= static_cast<int>(info.nPage) && info.nPage > 0;
  RECT r, work;
  GetWindowRect(box, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  look.width = r.right - r.left;
  look.height = r.bottom - r.top;
  look.screenWidth = work.right - work.left;
  look.screenHeight = work.bottom - work.top;
  // Moved to a local and the global cleared explicitly, because a moved-from std::function is not
  // guaranteed to be empty.
  auto inspect = std::move(g_inspect);
  g_inspect = nullptr;
  if (inspect) inspect(look);
  // Posted, so that this callback returns to the box's loop before the OK is handled.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

// Must be called before the action that opens the box, since that action usually does not return
// until the box is closed. The timer belongs to no window, so its ticks reach inspectTimer through
// whichever loop this thread is running.
void inspectNextMessageBox(std::function<void(const MessageBoxLook&)> inspect) {
  g_inspect = std::move(inspect);
  SetTimer(nullptr, 0, 30, inspectTimer);
}

// Runs until the queue is empty, including messages that the handlers post meanwhile, and never
// waits. Messages without a window, such as the ticks of inspectTimer, have no root to ask and go
// straight to DispatchMessageW.
void pumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    HWND top = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && IsDialogMessageW(top, &msg)) continue;  // the dialogs' keyboard handling
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Returns at the first new input or after the timeout, whichever comes first. It takes nothing off
// the queue: pumpPending has to follow to handle what arrived.
void waitForInput(int milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds), QS_ALLINPUT);
}

// Sends each character straight to the control, past the dialog's keyboard handling. The parent
// has handled the resulting notifications by the time this returns. Text goes in at the current
// selection; nothing is cleared first.
void typeText(Handle control, const std::wstring& text) {
  SetFocus(hwnd(control));
  for (wchar_t c : text) SendMessageW(hwnd(control), WM_CHAR, c, 1);
}

void pasteText(Handle control, const std::wstring& text) {
  if (OpenClipboard(hwnd(control))) {
    EmptyClipboard();
    // The clipboard requires movable memory, and CF_UNICODETEXT a terminating null, hence the
    // extra character here and in the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    auto* p = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
    GlobalUnlock(memory);
    // Once this succeeds the system owns the memory, so it is not freed here.
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }
  SetFocus(hwnd(control));
  // Selects the whole content, so that the paste replaces it instead of adding to it.
  SendMessageW(hwnd(control), EM_SETSEL, 0, -1);
  SendMessageW(hwnd(control), WM_PASTE, 0, 0);
}

void clearText(Handle control) {
  SendMessageW(hwnd(control), EM_SETSEL, 0, -1);
  SendMessageW(hwnd(control), WM_CLEAR, 0, 0);
}

// The click is sent, so the button's handler has finished when SendMessageW returns. If the
// handler opens a modal box, this call blocks until that box closes.
void click(Handle button) {
  SendMessageW(hwnd(button), BM_CLICK, 0, 0);
  pumpPending();
}

// Plays the full sequence of a real double click in the middle of the control: the second press
// arrives as WM_LBUTTONDBLCLK in place of a second WM_LBUTTONDOWN.
void doubleClick(Handle control) {
  RECT r;
  GetClientRect(hwnd(control), &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  SendMessageW(hwnd(control), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(hwnd(control), WM_LBUTTONUP, 0, at);
  SendMessageW(hwnd(control), WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(hwnd(control), WM_LBUTTONUP, 0, at);
  pumpPending();
}

void pressKey(Handle window, Key key) {
  HWND focus = GetFocus();
  // Keys go to the focused control only if it lies within this window; otherwise the window itself
  // gets them.
  HWND target = focus != nullptr && GetAncestor(focus, GA_ROOT) == hwnd(window) ? focus : hwnd(window);
  switch (key) {
    case Key::enter: postKey(target, VK_RETURN); break;
    case Key::escape: postKey(target, VK_ESCAPE); break;
    case Key::altSpace: SendMessageW(hwnd(window), WM_SYSCOMMAND, SC_KEYMENU, ' '); break;
  }
}

bool hasFocus(Handle control) { return GetFocus() == hwnd(control); }

// As the dialog manager moves the focus (Tab does this), so that a focused push button
// becomes the default one that Enter presses.
void setFocus(Handle control) {
  SendMessageW(GetParent(hwnd(control)), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

// Reads the system menu by position, since separators have no text or useful id to look up. A
// separator is listed as "-", so a test can check the order of entries too.
std::vector<std::wstring> menuTexts(Handle window) {
  std::vector<std::wstring> texts;
  HMENU menu = GetSystemMenu(hwnd(window), FALSE);
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      texts.push_back(L"-");
      continue;
    }
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    texts.push_back(text);
  }
  return texts;
}

// Walks the direct children in z-order, which for a dialog starts out as the order of its
// template. An icon control has no readable text, so a placeholder keeps its position in the list.
std::vector<std::wstring> childTexts(Handle dialog) {
  std::vector<std::wstring> texts;
  for (HWND child = GetWindow(hwnd(dialog), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (std::wstring(cls) == L"Static" && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      texts.push_back(L"(icon)");
    } else {
      texts.push_back(windowText(child));
    }
  }
  return texts;
}

std::vector<TextFit> labelFits(Handle dialog) {
  std::vector<TextFit> fits;
  for (HWND child = GetWindow(hwnd(dialog), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const int needed = neededTextWidth(child);
    // Zero marks a control that has no text to fit, so edits and push buttons stay out of the
    // result.
    if (needed == 0) continue;
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    RECT client;
    GetClientRect(child, &client);
    fits.push_back(TextFit{windowText(child), needed, client.right - client.left, std::wstring(cls) == L"Button"});
  }
  return fits;
}

void controlRect(Handle control, int* left, int* top, int* right, int* bottom) {
  RECT r;
  GetWindowRect(hwnd(control), &r);
  // Converts from screen coordinates to the parent's client area; the RECT is passed as its two
  // corner points.
  MapWindowPoints(nullptr, GetParent(hwnd(control)), reinterpret_cast<POINT*>(&r), 2);
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
}

void baseUnits(Handle dialog, int* x, int* y) {
  // A base unit is 4 dialog units across and 8 down, so mapping this rectangle yields the base
  // units themselves: 6 and 13 for a 6 × 13 font.
  RECT r{0, 0, 4, 8};
  MapDialogRect(hwnd(dialog), &r);
  *x = r.right;
  *y = r.bottom;
}

// Returns the client area row by row from the top left, each pixel as 0xRRGGBB, so the pixel at
// (x, y) is at index y * width + x.
std::vector<std::uint32_t> renderClient(Handle window, int* width, int* height) {
  RECT r;
  GetClientRect(hwnd(window), &r);
  *width = r.right;
  *height = r.bottom;
  std::vector<std::uint32_t> pixels;
  HDC screen = GetDC(hwnd(window));
  HDC memory = CreateCompatibleDC(screen);
  // Made compatible with the window's DC: a fresh memory DC holds a monochrome bitmap, and a
  // bitmap made from it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(hwnd(window), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  for (int y = 0; y < r.bottom; ++y) {
    for (int x = 0; x < r.right; ++x) {
      COLORREF c = GetPixel(memory, x, y);
      pixels.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    }
  }
  // The bitmap must be out of the DC before it can be deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(hwnd(window), screen);
  return pixels;
}

}  // namespace kalvex::ui::win32
