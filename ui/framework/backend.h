#pragma once

// What each backend of the framework provides. Only the framework's own sources include this.
#include <cstdint>
#include <functional>
#include <mutex>

#include "ui/framework/afx.h"
#include "ui/resources/templates.h"

namespace kalvex::ui {

// Builds the dialog, sets owner->m_hWnd, runs its OnInitDialog, shows it and gives the focus
// to its first tab stop when OnInitDialog asks for that; nullptr on failure.
HWND backendCreateDialog(CDialog* owner, const DialogTemplate& t, HWND parent);
// The same, then a modal loop until the dialog ends; destroys the window and returns its code.
// Clears owner->m_hWnd (under windowLock) before the window is gone.
intptr_t backendRunModal(CDialog* owner, const DialogTemplate& t, HWND parent);
// Queues the message for the window; called under windowLock with a live window.
bool backendPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Held while a window handle that another thread may post to is read or cleared, so that a
// post from a worker thread never reaches a window that is being destroyed.
std::recursive_mutex& windowLock();
LRESULT backendSendMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);
void backendAttachSystemMenu(HWND window, CMenu& menu, BOOL revert);
bool backendAppendMenu(CMenu& menu, const CMenu::Item& item);
void backendEndDialog(HWND dialog, int result);
void backendDestroyDialog(HWND dialog);
HWND backendChild(HWND dialog, int id);
bool backendHasSystemMenu(HWND window);
LRESULT backendDefaultProcessing(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);
HICON backendLoadIcon(int id);
CString backendExecutableName();
int backendMessageBox(const MessageBoxRequest& request);
// True when the text holds a word longer than a message box can wrap (a count of many digits):
// the backends then show it in a box of their own that wraps anywhere.
bool hasUnwrappableWord(const wchar_t* text);
// Through the hook when one is installed, else the backend's own box.
int showMessageBox(const MessageBoxRequest& request);
// Called with each modal dialog once its loop runs, when set (by tests).
std::function<void(CDialog&)>& modalDialogHook();

}  // namespace kalvex::ui
