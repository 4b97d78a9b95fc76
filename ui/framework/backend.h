#pragma once

// What each backend of the framework provides. Only the framework's own sources include this.
#include <cstdint>
#include <functional>

#include "ui/framework/afx.h"
#include "ui/resources/templates.h"

namespace kalvex::ui {

HWND backendCreateDialog(CDialog* owner, const DialogTemplate& t, HWND parent);
void backendShow(HWND dialog);
void backendFocusFirstTabStop(HWND dialog);
intptr_t backendRunModal(CDialog* dialog);
void backendEndDialog(HWND dialog, int result);
void backendDestroyDialog(HWND dialog);
HWND backendChild(HWND dialog, int id);
bool backendHasSystemMenu(HWND window);
LRESULT backendDefaultProcessing(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);
HICON backendLoadIcon(int id);
CString backendExecutableName();
bool backendStartThread(std::function<void()> body);
int backendMessageBox(const MessageBoxRequest& request);
// Through the hook when one is installed, else the backend's own box.
int showMessageBox(const MessageBoxRequest& request);

}  // namespace kalvex::ui
