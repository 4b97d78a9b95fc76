// The one file of the Windows backend that includes <windows.h>; see win32_api.h.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/framework/win32/win32_api.h"

namespace kalvex::ui::win32 {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }
HWND hwnd(Handle h) { return static_cast<HWND>(h); }

struct DialogBinding {
  void* owner;
  DialogInit init;
  DialogMessage message;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* binding = reinterpret_cast<DialogBinding*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    return binding->init(binding->owner, dialog);
  }
  auto* binding = reinterpret_cast<DialogBinding*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (binding == nullptr) return FALSE;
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
  if (defaulted) return FALSE;
  if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
  return TRUE;
}

void postKey(HWND target, UINT key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
  pumpPending();
}

}  // namespace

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

std::intptr_t runDialog(int templateId, Handle parent, void* owner, DialogInit init, DialogMessage message) {
  auto* binding = new DialogBinding{owner, init, message};  // freed on WM_NCDESTROY
  return DialogBoxParamW(instance(), MAKEINTRESOURCEW(templateId), hwnd(parent), dialogProc,
                         reinterpret_cast<LPARAM>(binding));
}

void endDialog(Handle dialog, int result) { EndDialog(hwnd(dialog), result); }
void show(Handle window) { ShowWindow(hwnd(window), SW_SHOW); }
void hide(Handle window) { ShowWindow(hwnd(window), SW_HIDE); }
void setMinimized(Handle window, bool minimized) { ShowWindow(hwnd(window), minimized ? SW_MINIMIZE : SW_RESTORE); }
bool isVisible(Handle window) { return IsWindowVisible(hwnd(window)) != FALSE; }

void destroy(Handle window) {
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
    if (!PeekMessageW(&msg, target, message, message, PM_NOREMOVE) || !isClose(msg)) return false;
    PeekMessageW(&msg, target, message, message, PM_REMOVE);
    return true;
  };
  return take(h, WM_CLOSE, [](const MSG&) { return true; }) ||
         take(h, WM_SYSCOMMAND, [](const MSG& m) { return (m.wParam & 0xFFF0) == SC_CLOSE; }) ||
         take(h, WM_NCLBUTTONUP, [](const MSG& m) { return m.wParam == HTCLOSE; }) ||
         take(h, WM_NCLBUTTONDOWN, [](const MSG& m) { return m.wParam == HTCLOSE; }) ||
         take(nullptr, WM_SYSKEYDOWN, [](const MSG& m) { return m.wParam == VK_F4; });
}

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

namespace {

constexpr int kLongTextEdit = 100;

// An in-memory DIALOGEX template, built field by field.
class TemplateWriter {
 public:
  void word(std::uint16_t v) { bytes_.push_back(v); }
  void dword(std::uint32_t v) {
    word(static_cast<std::uint16_t>(v & 0xFFFF));
    word(static_cast<std::uint16_t>(v >> 16));
  }
  void text(const std::wstring& s) {
    for (wchar_t c : s) word(static_cast<std::uint16_t>(c));
    word(0);
  }
  void align() {
    if (bytes_.size() % 2 != 0) word(0);
  }
  void control(std::uint32_t style, short x, short y, short cx, short cy, std::uint32_t id, std::uint16_t cls,
               const std::wstring& label) {
    align();
    dword(0);  // help id
    dword(0);  // extended style
    dword(style | WS_CHILD | WS_VISIBLE);
    word(static_cast<std::uint16_t>(x));
    word(static_cast<std::uint16_t>(y));
    word(static_cast<std::uint16_t>(cx));
    word(static_cast<std::uint16_t>(cy));
    dword(id);
    word(0xFFFF);
    word(cls);
    text(label);
    word(0);  // no creation data
  }
  std::uint16_t* data() { return bytes_.data(); }
  std::vector<std::uint16_t>& words() { return bytes_; }

 private:
  std::vector<std::uint16_t> bytes_;  // in words, so that the template is WORD-aligned
};

struct LongTextBox {
  std::wstring text;  // with CR LF line ends, as a multi-line edit shows them
};

INT_PTR CALLBACK longTextProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* box = reinterpret_cast<LongTextBox*>(lParam);
    SetDlgItemTextW(dialog, kLongTextEdit, box->text.c_str());
    SetFocus(GetDlgItem(dialog, IDOK));
    return FALSE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// The message box for a text with a word the system's box would cut: the same text and
// buttons, the text in a read-only multi-line edit that wraps anywhere, the box never wider
// than the screen, and the edit scrolling when the box would be taller than it.
int longTextMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type) {
  LongTextBox box;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c == L'\n' && (c == text || c[-1] != L'\r')) box.text.push_back(L'\r');
    box.text.push_back(*c);
  }
  // Sizes in dialog units: about 80 characters a line (4 units a character), at most the
  // screen's work area; the height from the number of wrapped lines, 8 units a line.
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const LONG base = GetDialogBaseUnits();
  const int unitsWide = static_cast<int>((work.right - work.left) * 4 / LOWORD(base));
  const int unitsHigh = static_cast<int>((work.bottom - work.top) * 8 / HIWORD(base));
  const int width = std::min(340, unitsWide * 9 / 10);
  const int charsPerLine = std::max(10, (width - 20) / 4 * 9 / 10);
  int lines = 0;
  for (std::size_t at = 0; at <= box.text.size();) {
    std::size_t end = box.text.find(L'\n', at);
    if (end == std::wstring::npos) end = box.text.size();
    lines += static_cast<int>((end - at + static_cast<std::size_t>(charsPerLine) - 1) / charsPerLine) + (end == at ? 1 : 0);
    at = end + 1;
  }
  const int editHeight = std::min(lines * 8 + 4, unitsHigh * 8 / 10 - 40);
  const bool scrolls = editHeight < lines * 8 + 4;
  const int height = editHeight + 36;
  const bool cancel = (type & 0xF) == MB_OKCANCEL;
  TemplateWriter t;
  t.word(1);       // version
  t.word(0xFFFF);  // DIALOGEX
  t.dword(0);      // help id
  t.dword(0);      // extended style
  t.dword(DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.word(cancel ? 3 : 2);
  t.word(0);
  t.word(0);
  t.word(static_cast<std::uint16_t>(width));
  t.word(static_cast<std::uint16_t>(height));
  t.word(0);  // no menu
  t.word(0);  // the default class
  t.text(caption);
  t.word(8);    // point size
  t.word(400);  // weight
  t.word(0);    // italic, charset
  t.text(L"MS Shell Dlg");
  t.control(ES_MULTILINE | ES_READONLY | (scrolls ? WS_VSCROLL : 0), 10, 8, static_cast<short>(width - 20),
            static_cast<short>(editHeight), kLongTextEdit, 0x0081, L"");
  const short buttonsY = static_cast<short>(8 + editHeight + 8);
  if (cancel) {
    t.control(BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, static_cast<short>(width - 118), buttonsY, 50, 14, IDOK,
              0x0080, L"OK");
    t.control(BS_PUSHBUTTON | WS_TABSTOP, static_cast<short>(width - 60), buttonsY, 50, 14, IDCANCEL, 0x0080,
              L"Cancel");
  } else {
    t.control(BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, static_cast<short>(width - 60), buttonsY, 50, 14, IDOK,
              0x0080, L"OK");
  }
  const INT_PTR result =
      DialogBoxIndirectParamW(instance(), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), owner, longTextProc,
                              reinterpret_cast<LPARAM>(&box));
  return result == IDCANCEL && cancel ? IDCANCEL : IDOK;
}

}  // namespace

int messageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type) {
  return MessageBoxW(hwnd(owner), text, caption, type);
}

int wrappingMessageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type) {
  return longTextMessageBox(hwnd(owner), text, caption, type);
}

namespace {

std::function<void(const MessageBoxLook&)> g_inspect;

void CALLBACK inspectTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = GetActiveWindow();
  wchar_t cls[16] = {};
  if (box == nullptr || GetClassNameW(box, cls, 16) == 0 || std::wstring(cls) != L"#32770") return;
  HWND shown = GetDlgItem(box, kLongTextEdit);
  if (shown == nullptr) shown = GetDlgItem(box, 0xFFFF);  // the system box's text
  if (shown == nullptr) return;
  KillTimer(nullptr, id);
  MessageBoxLook look{};
  for (wchar_t c : windowText(shown)) {
    if (c != L'\r') look.text.push_back(c);
  }
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE};
  look.scrolls = GetScrollInfo(shown, SB_VERT, &info) && info.nMax >= static_cast<int>(info.nPage) && info.nPage > 0;
  RECT r, work;
  GetWindowRect(box, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  look.width = r.right - r.left;
  look.height = r.bottom - r.top;
  look.screenWidth = work.right - work.left;
  look.screenHeight = work.bottom - work.top;
  auto inspect = std::move(g_inspect);
  g_inspect = nullptr;
  if (inspect) inspect(look);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

void inspectNextMessageBox(std::function<void(const MessageBoxLook&)> inspect) {
  g_inspect = std::move(inspect);
  SetTimer(nullptr, 0, 30, inspectTimer);
}

std::wstring windowText(Handle window) {
  const int length = GetWindowTextLengthW(hwnd(window));
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd(window), buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

void setWindowText(Handle window, const wchar_t* text) { SetWindowTextW(hwnd(window), text); }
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

struct PaintState {
  HWND window;
  PAINTSTRUCT ps;
};

}  // namespace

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

void pumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    HWND top = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && IsDialogMessageW(top, &msg)) continue;  // the dialogs' keyboard handling
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void waitForInput(int milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds), QS_ALLINPUT);
}

void typeText(Handle control, const std::wstring& text) {
  SetFocus(hwnd(control));
  for (wchar_t c : text) SendMessageW(hwnd(control), WM_CHAR, c, 1);
}

void pasteText(Handle control, const std::wstring& text) {
  if (OpenClipboard(hwnd(control))) {
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    auto* p = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }
  SetFocus(hwnd(control));
  SendMessageW(hwnd(control), EM_SETSEL, 0, -1);
  SendMessageW(hwnd(control), WM_PASTE, 0, 0);
}

void clearText(Handle control) {
  SendMessageW(hwnd(control), EM_SETSEL, 0, -1);
  SendMessageW(hwnd(control), WM_CLEAR, 0, 0);
}

void click(Handle button) {
  SendMessageW(hwnd(button), BM_CLICK, 0, 0);
  pumpPending();
}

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
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    RECT client;
    GetClientRect(child, &client);
    if (std::wstring(cls) == L"Button" && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
      SIZE ideal{};  // the control's own measure: box, gap and text
      SendMessageW(child, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
      fits.push_back(TextFit{windowText(child), ideal.cx, client.right - client.left, true});
      continue;
    }
    if (std::wstring(cls) != L"Static" || (style & SS_TYPEMASK) == SS_ICON) continue;
    std::wstring text = windowText(child), shown;
    for (std::size_t i = 0; i < text.size(); ++i) {  // "&&" shows one ampersand, "&x" underlines x
      if (text[i] == L'&' && i + 1 < text.size()) ++i;
      shown.push_back(text[i]);
    }
    HDC dc = GetDC(child);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    fits.push_back(TextFit{text, size.cx, client.right - client.left, false});
  }
  return fits;
}

void controlRect(Handle control, int* left, int* top, int* right, int* bottom) {
  RECT r;
  GetWindowRect(hwnd(control), &r);
  MapWindowPoints(nullptr, GetParent(hwnd(control)), reinterpret_cast<POINT*>(&r), 2);
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
}

void baseUnits(Handle dialog, int* x, int* y) {
  RECT r{0, 0, 4, 8};
  MapDialogRect(hwnd(dialog), &r);
  *x = r.right;
  *y = r.bottom;
}

std::vector<std::uint32_t> renderClient(Handle window, int* width, int* height) {
  RECT r;
  GetClientRect(hwnd(window), &r);
  *width = r.right;
  *height = r.bottom;
  std::vector<std::uint32_t> pixels;
  HDC screen = GetDC(hwnd(window));
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(hwnd(window), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  for (int y = 0; y < r.bottom; ++y) {
    for (int x = 0; x < r.right; ++x) {
      COLORREF c = GetPixel(memory, x, y);
      pixels.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(hwnd(window), screen);
  return pixels;
}

}  // namespace kalvex::ui::win32
