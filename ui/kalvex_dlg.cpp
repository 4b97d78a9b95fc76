/*
 * Runs the main dialog: it reads and checks the inputs, asks for confirmation, starts the
 * benchmark on a controller thread and shows progress and results. Find leads through PrepareRun
 * to a heap-allocated request that the thread receives; the thread's hand-back posts it to the
 * window as WM_RUN_FINISHED, and OnRunFinished shows the outcome and frees it. The inputs stay
 * disabled from the start until the result box is closed, so the values and the total kept in the
 * members still belong to that run. Meanwhile a timer on the window's own thread polls the
 * progress and writes it into the caption.
 */
#include "ui/kalvex_dlg.h"

#include <memory>

#include "combinatorics/combination_count.h"
#include "combinatorics/factorial.h"
#include "engine/controller.h"
#include "engine/run_checks.h"
#include "engine/run_request.h"
#include "platform/platform.h"
#include "ui/about_dlg.h"
#include "ui/resources/resource.h"

namespace {

// The timer that shows a run's progress in the caption, a few times a second.
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressIntervalMs = 250;

// Where the controller hands a finished request back: the application's main window.
// The hand-back, on the controller thread. A window already gone (closed as the run ended)
// gets nothing, and the request dies here.
void postToMainWindow(kalvex::RunRequest* request, void*) {
  // The message carries a raw pointer, so exactly one side must free it: OnRunFinished after a
  // successful post, this line after a failed one.
  if (!AfxPostToMainWindow(WM_RUN_FINISHED, reinterpret_cast<WPARAM>(request), 0)) delete request;
}

// Shows a refusal of the shared checks: no caption means the application's name.
void showRefusal(CWnd& owner, const kalvex::Refusal& refusal) {
  // Kept in a named variable so that the pointer handed to MessageBox stays valid while the box is
  // open.
  CString caption = CString::FromUtf8(refusal.caption);
  owner.MessageBox(CString::FromUtf8(refusal.text), refusal.caption.empty() ? nullptr : static_cast<LPCTSTR>(caption));
}

}  // namespace

CKalvexDlg::CKalvexDlg(CWnd* parent)
    : CDialog(IDD_KALVEX_DIALOG, parent), m_nProcessors(1), m_nThreads(1), m_nR(1), m_nN(1), m_nTimes(1) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CKalvexDlg::~CKalvexDlg() = default;

// Ties the control members to the template's controls. Nothing may use m_edtR and its siblings
// before this has run.
void CKalvexDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CHECK_AUTO_THREADS, m_chkAutoThreads);
  DDX_Control(pDX, IDC_EDIT_R, m_edtR);
  DDX_Control(pDX, IDC_EDIT_N, m_edtN);
  DDX_Control(pDX, IDC_EDIT_THREADS, m_edtThreads);
  DDX_Control(pDX, IDC_STATIC_THREADS, m_lblThreads);
  DDX_Control(pDX, IDC_EDIT_TIMES, m_edtTimes);
  DDX_Control(pDX, IDC_BUTTON_FIND, m_btnFind);
}

BEGIN_MESSAGE_MAP(CKalvexDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_CHECK_AUTO_THREADS, OnAutoThreadsClicked)
  ON_BN_DOUBLECLICKED(IDC_CHECK_AUTO_THREADS, OnAutoThreadsClicked)
  ON_BN_CLICKED(IDC_BUTTON_FIND, OnFind)
  ON_MESSAGE(WM_RUN_FINISHED, OnRunFinished)
  ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CKalvexDlg::OnInitDialog() {
  // Comes first: the code below already uses the control members.
  CDialog::OnInitDialog();

  if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      sysMenu->AppendMenu(MF_SEPARATOR);
      sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SetIcon(m_hIcon, ICON_BIG);
  SetIcon(m_hIcon, ICON_SMALL);
  // Kept as the base for the progress captions and restored when the run ends, so it must be read
  // before OnTimer first overwrites the title.
  GetWindowText(m_strCaption);

  // The dialog opens with automatic threads on, so the thread field is disabled and shows the
  // processor count.
  m_chkAutoThreads.SetCheck(BST_CHECKED);
  m_edtThreads.EnableWindow(FALSE);
  m_lblThreads.EnableWindow(FALSE);
  m_nProcessors = kalvex::processorCount();

  CString text;
  text.Format(L"%d", static_cast<int>(m_nProcessors));
  m_edtThreads.SetWindowText(text);
  text.Format(L"%d", static_cast<int>(m_nTimes));
  m_edtTimes.SetWindowText(text);
  return TRUE;
}

void CKalvexDlg::OnSysCommand(UINT nID, LPARAM) {
  // Windows uses the low four bits of a system command for itself, so they are masked off before
  // comparing: a move can arrive as 0xF012 and still mean 0xF010. Every other command must go to
  // Default, or moving and closing the window would stop working.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    Default();
  }
}

void CKalvexDlg::OnPaint() {
  // Only the minimized window is drawn by hand; otherwise default processing paints the dialog.
  if (!IsIconic()) {
    Default();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cxIcon = GetSystemMetrics(SM_CXICON);
  const int cyIcon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  // An odd spare pixel goes to the left and top margins.
  const int x = (rect.Width() - cxIcon + 1) / 2;
  // With a height of 37 and an icon of 32 this gives (5 + 1) / 2 = 3 pixels above and 2 below;
  // with 36 it gives 2 on both sides.
  const int y = (rect.Height() - cyIcon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HICON CKalvexDlg::OnQueryDragIcon() { return m_hIcon; }

// The thread field and its label are enabled only while the box for automatic threads is unticked.
void CKalvexDlg::ApplyThreadFieldRule() {
  const BOOL manual = m_chkAutoThreads.GetCheck() == BST_UNCHECKED;
  m_edtThreads.EnableWindow(manual);
  m_lblThreads.EnableWindow(manual);
}

void CKalvexDlg::OnAutoThreadsClicked() { ApplyThreadFieldRule(); }

void CKalvexDlg::EnableInputs(bool enable) {
  const BOOL state = enable ? TRUE : FALSE;
  m_btnFind.EnableWindow(state);
  m_chkAutoThreads.EnableWindow(state);
  m_edtR.EnableWindow(state);
  m_edtN.EnableWindow(state);
  m_edtThreads.EnableWindow(state);
  m_lblThreads.EnableWindow(state);
  m_edtTimes.EnableWindow(state);
  // Must come after the lines above, which have just enabled the thread field regardless of the
  // check box.
  if (enable) ApplyThreadFieldRule();
}

// Returns true only if the inputs pass both checks, no close is waiting and the user answers OK.
// On the way it fills the members that OnFind copies into the request, and the total that the
// results show later.
bool CKalvexDlg::PrepareRun() {
  // Starts from the values of the previous attempt, and checkRunInputs works on this copy.
  kalvex::RunInputs inputs{m_nR, m_nN, m_nTimes, m_nThreads};
  auto readText = [this](kalvex::RunField field) {
    CEdit* edit = field == kalvex::RunField::r       ? &m_edtR
                  : field == kalvex::RunField::n     ? &m_edtN
                  : field == kalvex::RunField::times ? &m_edtTimes
                                                     : &m_edtThreads;
    CString text;
    edit->GetWindowText(text);
    return text.ToUtf8();
  };
  std::optional<kalvex::Refusal> refusal =
      kalvex::checkRunInputs(readText, m_chkAutoThreads.GetCheck() != BST_UNCHECKED, m_nProcessors, inputs);
  // Stored before the refusal is looked at, so the members take over whatever the check left in
  // inputs, even when the run is refused.
  m_nR = inputs.r;
  m_nN = inputs.n;
  m_nTimes = inputs.times;
  m_nThreads = inputs.threads;
  if (!refusal) {
    // Runs only after the inputs have passed, because the footprint is computed from the thread
    // and repetition counts just stored.
    refusal = kalvex::checkRunSize(m_nR, m_nN, kalvex::footprintOfRun(m_nThreads, m_nTimes), kalvex::usableMemoryBytes());
  }
  if (refusal) {
    showRefusal(*this, *refusal);
    return false;
  }

  kalvex::BigInteger total;
  {
    // Lives only for this block, so it is gone before the dialog waits for the user's answer; the
    // total is declared outside to outlive it.
    kalvex::LoadedFactorialTable table;
    total = kalvex::combinationCount(m_nR, m_nN);
  }
  m_strTotal = CString::FromUtf8(kalvex::displayCount(total));
  if (TakePendingClose()) {
    // Closed while the count blocked the dialog: end now, without asking.
    SendMessage(WM_CLOSE);
    return false;
  }

  CString question;
  question.Format(L"Total number of combinations to be generated is %s\n Do you want to continue?",
                  static_cast<LPCTSTR>(m_strTotal));
  return MessageBox(question, L"Confirmation", MB_OKCANCEL) == IDOK;
}

void CKalvexDlg::OnFind() {
  if (!PrepareRun()) return;
  // Owned here until the thread has started. From then on the thread has it, and this method must
  // not touch it again.
  auto* request = new kalvex::RunRequest;
  request->r = m_nR;
  request->n = m_nN;
  request->threads = m_nThreads;
  request->times = m_nTimes;
  request->reportProgress = true;
  // Prevents a second Find while a run is active.
  EnableInputs(false);
  kalvex::setHandBackTarget(&postToMainWindow, nullptr);
  kalvex::runStarting();  // before the thread: a close that comes first must see the run
  if (AfxBeginThread(&kalvex::ControllerThreadProc, request, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
    // Takes back runStarting, so that the application does not see a run that never began.
    kalvex::runNotStarted();
    delete request;
    MessageBox(L"The benchmark could not be started: no new thread could be created. "
               L"Close some programs and press Find again.",
               L"Error");
    EnableInputs(true);
    return;
  }
  // Cannot come too late even for a very short run: the finish arrives as a posted message, which
  // is handled only after this method has returned, so the KillTimer there always follows.
  SetTimer(kProgressTimer, kProgressIntervalMs);
}

void CKalvexDlg::OnTimer(UINT_PTR id) {
  if (id != kProgressTimer) return;
  const std::optional<kalvex::RunProgress> progress = kalvex::runProgress();
  // Without progress to show, the caption stays as it is.
  if (!progress) return;
  CString caption;
  // Cuts off the fraction, so a share of 0.999 shows 99% and 100% appears only at a full share.
  const int percent = static_cast<int>(progress->share * 100);
  // The repetition counts from 0, so the first of three shows as 1/3; a single run shows just the
  // percentage. Both captions are built from the saved one, so ticks do not pile up.
  if (progress->times > 1) {
    caption.Format(L"%s \u2013 %u/%u, %d%%", static_cast<LPCTSTR>(m_strCaption), progress->repetition + 1,
                   progress->times, percent);
  } else {
    caption.Format(L"%s \u2013 %d%%", static_cast<LPCTSTR>(m_strCaption), percent);
  }
  SetWindowText(caption);
}

LRESULT CKalvexDlg::OnRunFinished(WPARAM wParam, LPARAM) {
  // Takes ownership back from the message, so the request is freed on every path out of here.
  std::unique_ptr<kalvex::RunRequest> request(reinterpret_cast<kalvex::RunRequest*>(wParam));
  // Stopped before the message boxes below: they run their own message loop, and a tick there
  // would put progress back into the caption.
  KillTimer(kProgressTimer);
  SetWindowText(m_strCaption);
  if (!request->failure.empty()) {
    MessageBox(CString::FromUtf8(kalvex::runFailureText(*request)), L"Error");
  } else {
    MessageBox(CString::FromUtf8(kalvex::resultsText(*request, m_nProcessors, m_strTotal.ToUtf8())), L"Results");
  }
  request.reset();
  // Only after the box is closed, so no new run can start and overwrite m_strTotal while the
  // results are being shown.
  EnableInputs(true);
  return 0;
}
