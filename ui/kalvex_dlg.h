#pragma once

#include "ui/framework/afx.h"

// The private window message that carries a finished run back to the dialog.
inline constexpr UINT WM_RUN_FINISHED = WM_APP + 1;

// The main dialog: r, n, the thread count or the processors, the repetitions, and Find.
class CKalvexDlg : public CDialog {
 public:
  explicit CKalvexDlg(CWnd* parent = nullptr);
  ~CKalvexDlg() override;

  // Enables or disables Find and the inputs together; enabling re-applies the thread-field rule.
  void EnableInputs(bool enable);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

 public:
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HICON OnQueryDragIcon();
  void OnAutoThreadsClicked();
  void OnFind();
  LRESULT OnRunFinished(WPARAM wParam, LPARAM lParam);
  // While a run goes: its progress in the caption.
  void OnTimer(UINT_PTR id);
  // Reads and checks the inputs, counts, and asks for confirmation; true on OK.
  bool PrepareRun();

 private:
  void ApplyThreadFieldRule();

  HICON m_hIcon;
  CString m_strCaption;  // the template's, shown again when a run ends
  UINT m_nProcessors;
  UINT m_nThreads;
  UINT m_nR;
  UINT m_nN;
  UINT m_nTimes;
  CString m_strTotal;
  CButton m_chkAutoThreads;
  CEdit m_edtR;
  CEdit m_edtN;
  CEdit m_edtThreads;
  CStatic m_lblThreads;
  CEdit m_edtTimes;
  CButton m_btnFind;

  DECLARE_MESSAGE_MAP()
};
