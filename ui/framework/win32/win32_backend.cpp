// The framework over plain Win32: dialogs from the .rc templates, a dialog procedure that
// dispatches through the message maps, the real system menu, message boxes and threads.
#include <process.h>

#include <map>
#include <set>

#include "ui/framework/backend.h"
#include "ui/framework/win32/win32_backend.h"

namespace kalvex::ui {

namespace {

MessageBoxHook g_messageBoxHook;
std::function<void(CDialog&)> g_modalHook;
// Posted to a modal dialog once its loop runs, to call the modal hook from inside it.
constexpr UINT kModalStarted = WM_APP + 0x3F0;
std::set<HWND> g_modal;
// Whether the message being handled went to default processing (then DefDlgProc does it).
thread_local bool t_defaulted = false;

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* owner = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    owner->m_hWnd = hwnd;
    const BOOL focusFirst = owner->OnInitDialog();
    if (g_modal.erase(nullptr) != 0) {  // the modal dialog backendRunModal is starting
      g_modal.insert(hwnd);
      if (g_modalHook) PostMessageW(hwnd, kModalStarted, 0, 0);
    }
    return focusFirst;
  }
  auto* owner = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (owner == nullptr) return FALSE;
  if (message == kModalStarted) {
    if (g_modalHook) g_modalHook(*owner);
    return TRUE;
  }
  const bool saved = t_defaulted;
  t_defaulted = false;
  const LRESULT result = owner->WindowProc(message, wParam, lParam);
  const bool defaulted = t_defaulted;
  t_defaulted = saved;
  if (defaulted) return FALSE;
  if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

HWND backendCreateDialog(CDialog* owner, const DialogTemplate& t, HWND parent) {
  HWND hwnd = CreateDialogParamW(instance(), MAKEINTRESOURCEW(t.id), static_cast<HWND>(parent), dialogProc,
                                 reinterpret_cast<LPARAM>(owner));
  if (hwnd != nullptr) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

intptr_t backendRunModal(CDialog* owner, const DialogTemplate& t, HWND parent) {
  g_modal.insert(nullptr);  // claimed by the dialog's WM_INITDIALOG
  const INT_PTR result = DialogBoxParamW(instance(), MAKEINTRESOURCEW(t.id), static_cast<HWND>(parent), dialogProc,
                                         reinterpret_cast<LPARAM>(owner));
  g_modal.erase(owner->m_hWnd);
  return result;
}

void backendEndDialog(HWND dialog, int result) {
  if (g_modal.count(dialog) != 0) {
    EndDialog(dialog, result);
  } else {
    ShowWindow(dialog, SW_HIDE);  // a modeless dialog ends hidden, as its owner destroys it
  }
}

void backendDestroyDialog(HWND dialog) {
  if (IsWindow(dialog)) DestroyWindow(dialog);
}

HWND backendChild(HWND dialog, int id) { return GetDlgItem(dialog, id); }

bool backendHasSystemMenu(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_SYSMENU) != 0; }

LRESULT backendSendMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(wnd->m_hWnd, message, wParam, lParam);
}

LRESULT backendDefaultProcessing(CWnd*, UINT, WPARAM, LPARAM) {
  t_defaulted = true;
  return 0;
}

void backendAttachSystemMenu(HWND window, CMenu& menu, BOOL revert) { menu.m_hMenu = GetSystemMenu(window, revert); }

bool backendAppendMenu(CMenu& menu, const CMenu::Item& item) {
  return AppendMenuW(static_cast<HMENU>(menu.m_hMenu), item.flags, item.id,
                     (item.flags & MF_SEPARATOR) ? nullptr : static_cast<LPCWSTR>(item.text)) != FALSE;
}

HICON backendLoadIcon(int id) { return LoadIconW(instance(), MAKEINTRESOURCEW(id)); }

CString backendExecutableName() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return CString(name.substr(0, name.find_last_of(L'.')));
}

namespace {

unsigned __stdcall threadBody(void* p) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
  (*body)();
  return 0;
}

}  // namespace

bool backendStartThread(std::function<void()> body) {
  auto* heap = new std::function<void()>(std::move(body));
  const uintptr_t thread = _beginthreadex(nullptr, 0, threadBody, heap, 0, nullptr);
  if (thread == 0) {
    delete heap;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

int backendMessageBox(const MessageBoxRequest& request) {
  return MessageBoxW(request.owner != nullptr ? request.owner->m_hWnd : nullptr, request.text, request.caption,
                     request.type);
}

int showMessageBox(const MessageBoxRequest& request) {
  return g_messageBoxHook ? g_messageBoxHook(request) : backendMessageBox(request);
}

void setModalHookImpl(std::function<void(CDialog&)> hook) { g_modalHook = std::move(hook); }

}  // namespace kalvex::ui

void AfxSetMessageBoxHook(MessageBoxHook hook) { kalvex::ui::g_messageBoxHook = std::move(hook); }

BOOL CWnd::PostMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd != nullptr && ::PostMessageW(m_hWnd, message, wParam, lParam) ? TRUE : FALSE;
}

void CWnd::GetWindowTextW(CString& text) const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(got));
  text = CString(buffer);
}

void CWnd::SetWindowTextW(LPCTSTR text) { ::SetWindowTextW(m_hWnd, text); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(CRect* rect) const {
  RECT r;
  ::GetClientRect(m_hWnd, &r);
  *rect = CRect{r.left, r.top, r.right, r.bottom};
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

int CButton::GetCheck() const { return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }

namespace {

struct PaintState {
  HWND hwnd;
  PAINTSTRUCT ps;
};

}  // namespace

CPaintDC::CPaintDC(CWnd* wnd) : m_hDC(nullptr) {
  auto* state = new PaintState{wnd->m_hWnd, {}};
  m_hDC = BeginPaint(state->hwnd, &state->ps);
  m_state = state;
}

CPaintDC::~CPaintDC() {
  auto* state = static_cast<PaintState*>(m_state);
  EndPaint(state->hwnd, &state->ps);
  delete state;
}

void CPaintDC::DrawIcon(int x, int y, HICON icon) { ::DrawIcon(m_hDC, x, y, icon); }
