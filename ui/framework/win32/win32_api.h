#pragma once

// The Win32 calls the Windows backend makes, behind neutral types: only the win32_*.cpp files
// of this folder include <windows.h>, so its macros and handle types never meet the
// framework's names. Handles are void*; message numbers and flags are the framework's (Win32's) values.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalvex::ui::win32 {

using Handle = void*;

// Called by the dialog procedure: on WM_INITDIALOG (returns whether the system should give
// the focus to the first tab stop), and for every later message (sets *defaulted when the
// message went to default processing, which the dialog manager then does).
using DialogInit = int (*)(void* owner, Handle dialog);
using DialogMessage = std::intptr_t (*)(void* owner, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam, bool* defaulted);

Handle createDialog(int templateId, Handle parent, void* owner, DialogInit init, DialogMessage message);
std::intptr_t runDialog(int templateId, Handle parent, void* owner, DialogInit init, DialogMessage message);
void endDialog(Handle dialog, int result);
void show(Handle window);
void hide(Handle window);
void setMinimized(Handle window, bool minimized);
bool isVisible(Handle window);
void destroy(Handle window);
Handle dialogItem(Handle dialog, int id);
bool hasSystemMenuStyle(Handle window);
std::intptr_t sendMessage(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
bool postMessage(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Takes a queued close of the window (WM_CLOSE, SC_CLOSE, a click on its close button, Alt+F4)
// off the queue and says whether there was one; leaves every other message queued.
bool takePendingClose(Handle window);
Handle systemMenu(Handle window, bool revert);
bool appendMenu(Handle menu, std::uint32_t flags, std::uint32_t id, const wchar_t* text);
Handle loadIcon(int id);
std::wstring moduleFileName();
int messageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type);
// The same box for a text with a word the system's box would cut: ours, from an in-memory
// template, with a read-only edit that wraps anywhere and scrolls when taller than the screen.
int wrappingMessageBox(Handle owner, const wchar_t* text, const wchar_t* caption, std::uint32_t type);
// The control id of that box's text.
inline constexpr int kWrappingMessageBoxTextId = 100;
std::wstring windowText(Handle window);
// The width in pixels a static text or a check box needs for its whole text in its own font
// (a check box: its box, the gap and the text, as it measures itself); 0 for other controls.
int neededTextWidth(Handle control);
// Widens every static text and check box of the dialog that is narrower than its text, moving
// what stands to its right and widening the dialog (see text_fit.h). Called as it opens.
void fitTexts(Handle dialog);
void setWindowText(Handle window, const wchar_t* text);
std::uintptr_t setTimer(Handle window, std::uintptr_t id, std::uint32_t elapseMs);
bool killTimer(Handle window, std::uintptr_t id);
bool enable(Handle window, bool enabled);  // returns whether it was disabled before
bool isEnabled(Handle window);
bool isIconic(Handle window);
void clientSize(Handle window, int* width, int* height);
struct Paint {
  Handle dc;
  void* state;
};
Paint beginPaint(Handle window);
void endPaint(Paint paint);
void drawIcon(Handle dc, int x, int y, Handle icon);
int systemMetric(int index);
void initCommonControls(std::uint32_t size, std::uint32_t classes);

}  // namespace kalvex::ui::win32

// The program's own start, called by the Windows entry point.
int kalvexAppMain();
