#pragma once

// The small dialog framework that Kalvex's dialogs are written against: an application
// object, modal dialogs built from templates, controls bound by id, message maps, wide
// strings, message boxes and threads. Backends (ui/framework/qt/, ui/framework/win32/)
// implement the parts that touch a toolkit; nothing here includes one. The names and values
// are Win32's, so that the Windows backend passes them through unchanged.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/framework/cstring.h"

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = void*;
using HICON = void*;
using HDC = void*;
using LPVOID = void*;
using LPCTSTR = const wchar_t*;
using AFX_THREADPROC = UINT (*)(LPVOID);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT IDOK = 1;
inline constexpr UINT IDCANCEL = 2;
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MF_STRING = 0x0;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr BOOL ICON_BIG = 1;
inline constexpr BOOL ICON_SMALL = 0;

constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16)); }
constexpr UINT LOWORD(WPARAM w) { return static_cast<UINT>(w & 0xFFFF); }
constexpr UINT HIWORD(WPARAM w) { return static_cast<UINT>((w >> 16) & 0xFFFF); }
#define _T(x) L##x


inline constexpr UINT ID_HELP = 0xE146;  // the framework's standard Help command

class CObject {
 public:
  virtual ~CObject() = default;
};

class CCmdTarget;
using AFX_PMSG = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;  // notification code, for WM_COMMAND
  UINT id;    // control id, for WM_COMMAND; 0 for any
  AFX_PMSG handler;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*base)();
  const AFX_MSGMAP_ENTRY* entries;  // ends with a zero message and a null handler
};

class CCmdTarget : public CObject {
 public:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
  // Finds the handler in this class's map, then its bases'; false when there is none.
  bool DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

#define DECLARE_MESSAGE_MAP()                    \
 protected:                                      \
  static const AFX_MSGMAP* GetThisMessageMap();  \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                \
  {0, 0, 0, nullptr}};                                                   \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                           \
  }

#define ON_COMMAND_CODE(code, id, memberFxn) \
  {WM_COMMAND, code, id, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(t)->memberFxn(); return 0; }},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND_CODE(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_COMMAND_CODE(BN_DOUBLECLICKED, id, memberFxn)
#define ON_COMMAND(id, memberFxn) ON_COMMAND_CODE(0, id, memberFxn)
#define ON_WM_SYSCOMMAND()                                                               \
  {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                 \
     static_cast<ThisClass*>(t)->OnSysCommand(static_cast<UINT>(w), l); return 0; }},
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(t)->OnPaint(); return 0; }},
#define ON_WM_QUERYDRAGICON()                                                      \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {            \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon()); }},
#define ON_WM_TIMER()                                                                  \
  {WM_TIMER, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                      \
     static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT_PTR>(w)); return 0; }},
#define ON_MESSAGE(message, memberFxn) \
  {message, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return static_cast<ThisClass*>(t)->memberFxn(w, l); }},

struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A menu of command items: the window's system menu.
class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT id;
    CString text;
  };
  BOOL AppendMenu(UINT flags, UINT id = 0, LPCTSTR text = nullptr);
  const std::vector<Item>& Items() const { return m_items; }
  void* m_hMenu = nullptr;  // the native menu, where the backend has one

 private:
  std::vector<Item> m_items;
};

class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  ~CWnd() override;

  // Sends a message to the window and returns its result.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Handles a message: the message maps, then DefWindowProc. Backends call this.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Queues a message for the window's thread; safe from any thread, also while the window is
  // being destroyed (FALSE once it is gone).
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Default processing of the message being handled.
  LRESULT Default();

  CWnd* GetDlgItem(int id);
  void GetWindowText(CString& text) const;
  void SetWindowText(LPCTSTR text);
  BOOL EnableWindow(BOOL enable = TRUE);
  // Sends the window WM_TIMER with `id` every `elapseMs` milliseconds until KillTimer(id); a
  // second SetTimer with the same id replaces the first. Returns the id, 0 on failure.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* unused = nullptr);
  BOOL KillTimer(UINT_PTR id);
  BOOL IsWindowEnabled() const;
  BOOL IsIconic() const;
  void GetClientRect(CRect* rect) const;
  HICON SetIcon(HICON icon, BOOL big);
  CMenu* GetSystemMenu(BOOL revert);
  // A modal box owned by this window; no caption means the application's name.
  int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);
  // After the UI thread was busy: whether a close of this window (its close button, the
  // window manager, Alt+F4) is waiting in the queue. The request is taken off the queue, and
  // nothing else queued is handled.
  BOOL TakePendingClose();

 protected:
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage m_current{0, 0, 0};
  std::map<int, std::unique_ptr<CWnd>> m_items;
  std::unique_ptr<CMenu> m_systemMenu;
};

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};
class CEdit : public CWnd {};
class CStatic : public CWnd {};

class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};
// Attaches `control` to the dialog's child window with the given id.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  void DrawIcon(int x, int y, HICON icon);

 private:
  HDC m_hDC;
  void* m_state = nullptr;  // the backend's paint state
};
int GetSystemMetrics(int index);

class CDialog : public CWnd {
 public:
  CDialog(UINT templateId, CWnd* parent = nullptr) : m_templateId(templateId), m_pParent(parent) {}
  ~CDialog() override;
  // Builds the dialog from its template, runs a modal loop until it ends, returns its code.
  virtual intptr_t DoModal();
  // Builds and shows the dialog without a modal loop (for tests and embedders).
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  void EndDialog(int result);
  virtual BOOL OnInitDialog();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT m_templateId;
  CWnd* m_pParent;
};

class CWinThread : public CCmdTarget {
 public:
  CWnd* m_pMainWnd = nullptr;
  virtual CWnd* GetMainWnd();
};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance();
  virtual int ExitInstance() { return 0; }
  HICON LoadIcon(UINT id) const;
  void SetRegistryKey(LPCTSTR key);
  void OnHelp() {}
  CString m_pszAppName;
  CString m_pszRegistryKey;
  DECLARE_MESSAGE_MAP()
};

// Posts to the application's main window from any thread, also while that window closes;
// FALSE when there is no main window (any more), and then nothing was queued.
BOOL AfxPostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
LPCTSTR AfxGetAppName();
BOOL AfxEnableControlContainer(void* manager = nullptr);
// Starts proc(param) on a new thread at once; nullptr when it cannot start. The returned
// object belongs to the thread and goes away with it.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD flags = 0, void* security = nullptr);

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// The seam through which every message box passes; tests install a hook that answers them.
struct MessageBoxRequest {
  CWnd* owner;
  CString text;
  CString caption;  // already resolved: the application's name when none was given
  UINT type;
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
void AfxSetMessageBoxHook(MessageBoxHook hook);
