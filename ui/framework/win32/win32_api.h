#pragma once

// The Win32 calls the Windows backend makes, behind neutral types: only win32_api.cpp and the
// entry point include <windows.h>, so its macros and handle types never meet the framework's
// names. Handles are void*; message numbers and flags are the framework's (Win32's) values.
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
// For tests: once the next message box of this thread is up, calls inspect with its text (line
// ends as LF), whether that text scrolls, its size and the work area's, then presses OK.
struct MessageBoxLook {
  std::wstring text;
  bool scrolls;
  int width, height, screenWidth, screenHeight;
};
void inspectNextMessageBox(std::function<void(const MessageBoxLook&)> inspect);
std::wstring windowText(Handle window);
void setWindowText(Handle window, const wchar_t* text);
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

// For the tests: the user's actions, as the messages they produce.
void typeText(Handle control, const std::wstring& text);
void pasteText(Handle control, const std::wstring& text);
void clearText(Handle control);
void click(Handle button);
void doubleClick(Handle control);
enum class Key { enter, escape, altSpace };
void pressKey(Handle window, Key key);
bool hasFocus(Handle control);
void setFocus(Handle control);
std::vector<std::wstring> menuTexts(Handle window);
std::vector<std::wstring> childTexts(Handle dialog);
// For each text (not icon) Static child and check box: its text, its width on one line in its
// font (a check box's ideal width, box included), its client width.
struct TextFit {
  std::wstring text;
  int needed, available;
  bool checkBox;
};
std::vector<TextFit> labelFits(Handle dialog);
void pumpPending();
void waitForInput(int milliseconds);
void controlRect(Handle control, int* left, int* top, int* right, int* bottom);
void baseUnits(Handle dialog, int* x, int* y);
std::vector<std::uint32_t> renderClient(Handle window, int* width, int* height);

}  // namespace kalvex::ui::win32

// The program's own start, called by the Windows entry point.
int kalvexAppMain();
