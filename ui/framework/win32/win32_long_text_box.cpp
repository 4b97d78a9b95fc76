// The message box for a text with a word the system's box would cut; see win32_api.h.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "ui/framework/win32/win32_api.h"

namespace kalvex::ui::win32 {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }
HWND hwnd(Handle h) { return static_cast<HWND>(h); }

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
    SetDlgItemTextW(dialog, kWrappingMessageBoxTextId, box->text.c_str());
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
            static_cast<short>(editHeight), kWrappingMessageBoxTextId, 0x0081, L"");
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

int wrappingMessageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type) {
  return longTextMessageBox(hwnd(owner), text, caption, type);
}

}  // namespace kalvex::ui::win32
