#include <chrono>
#include <memory>

#include "ui/framework/testing.h"
#include "ui/framework/win32/win32_backend.h"

namespace kalvex::ui::testing {

namespace {

// Dispatches what is queued, letting each dialog's keyboard handling see its messages.
void pumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    HWND top = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void postKey(HWND target, UINT key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  pumpPending();
}

}  // namespace

int runWithFramework(int argc, char** argv, int (*body)(int&, char**)) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  return body(argc, argv);
}

void typeText(CWnd& control, const std::wstring& text) {
  SetFocus(control.m_hWnd);
  for (wchar_t c : text) SendMessageW(control.m_hWnd, WM_CHAR, c, 1);
}

void pasteText(CWnd& control, const std::wstring& text) {
  if (OpenClipboard(control.m_hWnd)) {
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    auto* p = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }
  SetFocus(control.m_hWnd);
  SendMessageW(control.m_hWnd, EM_SETSEL, 0, -1);
  SendMessageW(control.m_hWnd, WM_PASTE, 0, 0);
}

void clearText(CWnd& control) {
  SendMessageW(control.m_hWnd, EM_SETSEL, 0, -1);
  SendMessageW(control.m_hWnd, WM_CLEAR, 0, 0);
}

void click(CWnd& control) {
  SendMessageW(control.m_hWnd, BM_CLICK, 0, 0);
  pumpPending();
}

void doubleClick(CWnd& control) {
  RECT r;
  GetClientRect(control.m_hWnd, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  SendMessageW(control.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(control.m_hWnd, WM_LBUTTONUP, 0, at);
  SendMessageW(control.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(control.m_hWnd, WM_LBUTTONUP, 0, at);
  pumpPending();
}

void pressKey(CWnd& window, Key key) {
  HWND focus = GetFocus();
  HWND target = focus != nullptr && GetAncestor(focus, GA_ROOT) == window.m_hWnd ? focus : window.m_hWnd;
  switch (key) {
    case Key::enter: postKey(target, VK_RETURN); break;
    case Key::escape: postKey(target, VK_ESCAPE); break;
    case Key::altSpace: SendMessageW(window.m_hWnd, WM_SYSCOMMAND, SC_KEYMENU, ' '); break;
  }
}

bool hasFocus(CWnd& control) { return GetFocus() == control.m_hWnd; }
// As the dialog manager moves the focus (Tab does this), so that a focused push button
// becomes the default one that Enter presses.
void setFocus(CWnd& control) {
  SendMessageW(GetParent(control.m_hWnd), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control.m_hWnd), TRUE);
}

// Reads the real system menu and sends the chosen command, as choosing it does; opening the
// menu itself is left to the window manager.
std::vector<std::wstring> chooseFromSystemMenu(CWnd& window, UINT commandId, bool) {
  std::vector<std::wstring> texts;
  HMENU menu = GetSystemMenu(window.m_hWnd, FALSE);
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
  SendMessageW(window.m_hWnd, WM_SYSCOMMAND, commandId, 0);
  return texts;
}

void setModalDialogHook(std::function<void(CDialog&)> hook) { setModalHookImpl(std::move(hook)); }

std::vector<std::wstring> childTexts(CWnd& dialog) {
  std::vector<std::wstring> texts;
  for (HWND child = GetWindow(dialog.m_hWnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      wchar_t cls[32] = {};
      GetClassNameW(child, cls, 32);
      if (std::wstring(cls) == L"Static") {
        texts.push_back(L"(icon)");
        continue;
      }
    }
    CWnd wrapper;
    wrapper.m_hWnd = child;
    CString text;
    wrapper.GetWindowText(text);
    wrapper.m_hWnd = nullptr;
    texts.push_back(text.str());
  }
  return texts;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    pumpPending();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

CRect controlRect(CWnd& control) {
  RECT r;
  GetWindowRect(control.m_hWnd, &r);
  MapWindowPoints(nullptr, GetParent(control.m_hWnd), reinterpret_cast<POINT*>(&r), 2);
  return CRect{r.left, r.top, r.right, r.bottom};
}

std::pair<int, int> dialogBaseUnits(CWnd& dialog) {
  RECT r{0, 0, 4, 8};
  MapDialogRect(dialog.m_hWnd, &r);
  return {r.right, r.bottom};
}

bool isVisible(CWnd& window) { return IsWindowVisible(window.m_hWnd) != FALSE; }

void setIconic(CWnd& window, bool iconic) { ShowWindow(window.m_hWnd, iconic ? SW_MINIMIZE : SW_RESTORE); }

std::vector<std::uint32_t> renderPixels(CWnd& window, int* width, int* height) {
  RECT r;
  GetClientRect(window.m_hWnd, &r);
  *width = r.right;
  *height = r.bottom;
  std::vector<std::uint32_t> pixels;
  HDC screen = GetDC(window.m_hWnd);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(window.m_hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  for (int y = 0; y < r.bottom; ++y) {
    for (int x = 0; x < r.right; ++x) {
      COLORREF c = GetPixel(memory, x, y);
      pixels.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window.m_hWnd, screen);
  return pixels;
}

}  // namespace kalvex::ui::testing
