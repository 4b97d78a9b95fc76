// The toolkit-neutral half of the framework: strings, message maps, dispatch and the
// default handling of dialogs. The backend supplies what touches windows (backend.h).
#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "ui/framework/afx.h"
#include "ui/framework/backend.h"
#include "ui/resources/templates.h"

// The root of the message-map chain. Its entries hold just the terminator, whose null handler
// stops the inner loop of DispatchMessageMap, and its null base stops the outer one.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

// Starts at the map GetMessageMap returns and follows the base links. The first matching entry
// wins, so a map nearer the start overrides the same message in its bases.
bool CCmdTarget::DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base != nullptr ? map->base() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->entries; e->handler != nullptr; ++e) {
      if (e->message != message) continue;
      // A command matches on both halves of wParam, the control or menu id in the low word and the
      // notification code in the high word. Other messages match on their number alone.
      if (message == WM_COMMAND && (e->id != LOWORD(wParam) || e->code != HIWORD(wParam))) continue;
      result = e->handler(this, wParam, lParam);
      // True means handled, even when the handler's result is 0; WindowProc then skips the default
      // processing.
      return true;
    }
  }
  return false;
}

BOOL CMenu::AppendMenu(UINT flags, UINT id, LPCTSTR text) {
  // The item joins the list before the backend is called and stays there even if the backend
  // reports failure.
  m_items.push_back(Item{flags, id, CString(text)});
  return kalvex::ui::backendAppendMenu(*this, m_items.back()) ? TRUE : FALSE;
}

namespace {

CWinApp* g_app = nullptr;
// Set by threadEntry on threads started through AfxBeginThread. It is null on any other thread,
// where AfxGetThread falls back to the application object.
thread_local CWinThread* t_thread = nullptr;

}  // namespace

// Recursive because AfxPostToMainWindow holds it while calling PostMessage, which takes it again
// on the same thread.
std::recursive_mutex& kalvex::ui::windowLock() {
  static std::recursive_mutex lock;
  return lock;
}

CWnd::~CWnd() {
  std::lock_guard<std::recursive_mutex> lock(kalvex::ui::windowLock());
  // Cleared under the lock, so AfxPostToMainWindow finds either a main window that still exists or
  // null.
  if (g_app != nullptr && g_app->m_pMainWnd == this) g_app->m_pMainWnd = nullptr;
  m_hWnd = nullptr;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Held across both the null test and the post, so the handle cannot be cleared between them by
  // code that takes this lock.
  std::lock_guard<std::recursive_mutex> lock(kalvex::ui::windowLock());
  return m_hWnd != nullptr && kalvex::ui::backendPostMessage(m_hWnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL AfxPostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::recursive_mutex> lock(kalvex::ui::windowLock());
  CWnd* main = g_app != nullptr ? g_app->m_pMainWnd : nullptr;
  return main != nullptr ? main->PostMessage(message, wParam, lParam) : FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return kalvex::ui::backendSendMessage(this, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may send this window another message before it returns, as WM_CLOSE leads to
  // WM_COMMAND in a dialog. Restoring the outer message afterwards keeps Default() working on the
  // right one. The window object must therefore outlive its handlers.
  CurrentMessage saved = m_current;
  m_current = {message, wParam, lParam};
  LRESULT result = 0;
  if (!DispatchMessageMap(message, wParam, lParam, result)) result = DefWindowProc(message, wParam, lParam);
  m_current = saved;
  return result;
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows keeps the low four bits of a WM_SYSCOMMAND wParam for its own use, so they are masked
  // off before the comparison. In a dialog, the close then runs from WM_CLOSE to an IDCANCEL
  // command and OnCancel, unless a handler takes it on the way.
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return SendMessage(WM_CLOSE);
  return kalvex::ui::backendDefaultProcessing(this, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int id) {
  HWND child = kalvex::ui::backendChild(m_hWnd, id);
  if (child == nullptr) return nullptr;
  // One wrapper per id, owned by this window and reused, so repeated calls return the same
  // pointer. Its handle is refreshed on each call.
  std::unique_ptr<CWnd>& item = m_items[id];
  if (!item) item = std::make_unique<CWnd>();
  item->m_hWnd = child;
  return item.get();
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
  if (!kalvex::ui::backendHasSystemMenu(m_hWnd)) return nullptr;
  // A revert drops the present menu with any items added to it, builds a fresh one and returns
  // null; call again with FALSE to get the new menu.
  if (!m_systemMenu || revert) {
    m_systemMenu = std::make_unique<CMenu>();
    kalvex::ui::backendAttachSystemMenu(m_hWnd, *m_systemMenu, revert);
  }
  return revert ? nullptr : m_systemMenu.get();
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
  MessageBoxRequest request{this, CString(text), CString(caption != nullptr ? caption : AfxGetAppName()), type};
  return kalvex::ui::showMessageBox(request);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  control.m_hWnd = kalvex::ui::backendChild(pDX->m_pDlgWnd->m_hWnd, id);
}

CDialog::~CDialog() {
  HWND window = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(kalvex::ui::windowLock());
    // The handle is taken out under the lock, and the window destroyed after its release, so posts
    // made meanwhile see null and return FALSE. After DoModal the handle is already null and
    // nothing is destroyed twice.
    std::swap(window, m_hWnd);
  }
  if (window != nullptr) kalvex::ui::backendDestroyDialog(window);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_pParent = parent;
  const kalvex::ui::DialogTemplate* t = kalvex::ui::findDialogTemplate(static_cast<int>(templateId));
  if (t == nullptr) return FALSE;
  return kalvex::ui::backendCreateDialog(this, *t, parent != nullptr ? parent->m_hWnd : nullptr) ? TRUE : FALSE;
}

intptr_t CDialog::DoModal() {
  const kalvex::ui::DialogTemplate* t = kalvex::ui::findDialogTemplate(static_cast<int>(m_templateId));
  // -1 reports a missing template; otherwise the result is the code the backend's modal loop
  // returns.
  if (t == nullptr) return -1;
  intptr_t result = kalvex::ui::backendRunModal(this, *t, m_pParent != nullptr ? m_pParent->m_hWnd : nullptr);
  std::lock_guard<std::recursive_mutex> lock(kalvex::ui::windowLock());
  m_hWnd = nullptr;
  return result;
}

void CDialog::EndDialog(int result) { kalvex::ui::backendEndDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog() {
  // Runs DoDataExchange in the loading direction, so controls bound there with DDX_Control have
  // their handles once this returns. The backend must have set m_hWnd first. Returning TRUE asks
  // it to focus the first tab stop.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Sent as a command rather than calling OnCancel directly, so that a message-map entry for
  // IDCANCEL gets it first.
  if (message == WM_CLOSE) return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  // Reached when no map entry took the command. The notification code is not checked, so any
  // command with this id counts as OK.
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    OnOK();
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    OnCancel();
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd != nullptr ? m_pMainWnd : (g_app != nullptr ? g_app->m_pMainWnd : nullptr); }

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName) { g_app = this; }
CWinApp::~CWinApp() {
  // Guarded so that destroying one application object does not unregister another constructed
  // after it.
  if (g_app == this) g_app = nullptr;
}
BOOL CWinApp::InitInstance() { return TRUE; }
HICON CWinApp::LoadIcon(UINT id) const { return kalvex::ui::backendLoadIcon(static_cast<int>(id)); }
void CWinApp::SetRegistryKey(LPCTSTR key) { m_pszRegistryKey = key; }  // no profile value is ever kept

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CWinApp* AfxGetApp() { return g_app; }
CWinThread* AfxGetThread() { return t_thread != nullptr ? t_thread : g_app; }

LPCTSTR AfxGetAppName() {
  // Static because the function returns a pointer into its text, which must outlive the call.
  static CString name;
  if (g_app != nullptr && !g_app->m_pszAppName.IsEmpty()) return g_app->m_pszAppName;
  name = kalvex::ui::backendExecutableName();
  return name;
}

BOOL AfxEnableControlContainer(void*) { return TRUE; }

namespace {

struct ThreadStart {
  CWinThread* thread;
  AFX_THREADPROC proc;
  LPVOID param;
};

void threadEntry(std::unique_ptr<ThreadStart> start) {
  // Set before the procedure runs, so that AfxGetThread inside it returns this thread's object.
  // The procedure's own return value is dropped.
  t_thread = start->thread;
  start->proc(start->param);
  t_thread = nullptr;
  delete start->thread;
}

}  // namespace

// A detached thread of the standard library (winpthreads under mingw): nobody waits for it, and
// the object it is given deletes itself when its procedure returns.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD, void*) {
  auto thread = std::make_unique<CWinThread>();
  auto start = std::make_unique<ThreadStart>(ThreadStart{thread.get(), proc, param});
  try {
    std::thread(threadEntry, std::move(start)).detach();
  } catch (const std::system_error&) {
    // No thread was started, so the unique_ptrs free both the thread object and its start data.
    return nullptr;
  }
  // threadEntry deletes the object, so ownership is given up here without touching it: a short
  // procedure may already have finished.
  return thread.release();
}

bool kalvex::ui::hasUnwrappableWord(const wchar_t* text) {
  constexpr std::size_t kLongestWrappedWord = 60;
  std::size_t run = 0;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    // Whitespace resets the count and any other character extends it. A run of 60 still passes;
    // the 61st character makes the answer true.
    run = (*c == L' ' || *c == L'\n' || *c == L'\r' || *c == L'\t') ? 0 : run + 1;
    if (run > kLongestWrappedWord) return true;
  }
  return false;
}

namespace {

MessageBoxHook g_messageBoxHook;

}  // namespace

void AfxSetMessageBoxHook(MessageBoxHook hook) { g_messageBoxHook = std::move(hook); }

int kalvex::ui::showMessageBox(const MessageBoxRequest& request) {
  // An empty hook tests false, so setting an empty one brings back the backend's box.
  return g_messageBoxHook ? g_messageBoxHook(request) : backendMessageBox(request);
}

std::function<void(CDialog&)>& kalvex::ui::modalDialogHook() {
  static std::function<void(CDialog&)> hook;
  return hook;
}
