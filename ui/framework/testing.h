#pragma once

// Driving the real widgets from tests, the way a person would: typing, pasting, clicking,
// pressing keys, choosing from the system menu and waiting for posted messages.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui/framework/afx.h"

namespace kalvex::ui::testing {

// Runs body(argc, argv) with the toolkit set up as a test program needs it (the offscreen
// platform for Qt), returning its result.
int runWithFramework(int argc, char** argv, int (*body)(int&, char**));

// Types text key by key into a control that has the focus given to it first.
void typeText(CWnd& control, const std::wstring& text);
// Pastes text from the clipboard into a control, replacing what it holds.
void pasteText(CWnd& control, const std::wstring& text);
void clearText(CWnd& control);
// A mouse click (or two, for a double click) in the middle of a control.
void click(CWnd& control);
void doubleClick(CWnd& control);
enum class Key { enter, escape, altSpace };
void pressKey(CWnd& window, Key key);
bool hasFocus(CWnd& control);
void setFocus(CWnd& control);
// Opens the window's system menu (by right-click or Alt+Space), records its item texts
// ("-" for a separator) and chooses the item with the given command id.
std::vector<std::wstring> chooseFromSystemMenu(CWnd& window, UINT commandId, bool byKeyboard);
// Called with each modal dialog once it is up (inside its modal loop).
void setModalDialogHook(std::function<void(CDialog&)> hook);
// The texts of a dialog's children, in template order.
std::vector<std::wstring> childTexts(CWnd& dialog);
// Each static text (icons left out) and check box of a dialog, in template order: its text,
// the pixels it needs on one line in its own font (a check box with its box and the gap before
// the text, as the toolkit lays it out) and the pixels its control gives it.
struct LabelFit {
  std::wstring text;
  int needed = 0;
  int available = 0;
  bool checkBox = false;
};
std::vector<LabelFit> labelFits(CWnd& dialog);
// What a message box shows once it is up: its text as displayed, whether that text scrolls,
// and the box's size beside the screen's available area, in pixels.
struct MessageBoxView {
  std::wstring shownText;
  bool scrolls = false;
  int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
};
// Calls inspect with the next message box the backend shows (not a hooked one), then presses
// its default button. Returns false where the backend cannot look inside its message boxes.
bool inspectNextMessageBox(std::function<void(const MessageBoxView&)> inspect);

// Processes events until done() holds or the timeout passes; returns done().
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Geometry of a control in its dialog's client coordinates, in pixels.
CRect controlRect(CWnd& control);
// The dialog's base units in pixels: the average character width (whole on Windows, where the
// system rounds it) and the character height.
std::pair<double, int> dialogBaseUnits(CWnd& dialog);
// Sets the font the templates' "MS Shell Dlg" stands for in dialogs made from now on: the
// given family at the given point size, or with an empty family the template's own face and
// size, which test programs start with so that layouts come out the same everywhere. Returns
// false where the system decides that font (Windows).
bool setShellDialogFont(const std::wstring& family, int points);
bool isVisible(CWnd& window);
// Queues a close of the window as the window manager sends it, to be handled later.
void queueClose(CWnd& window);
void setIconic(CWnd& window, bool iconic);
// Renders the window (through its WM_PAINT handling) and returns its client area's pixels as
// 0xRRGGBB, row by row from the top left, with the area's size in *width and *height.
std::vector<std::uint32_t> renderPixels(CWnd& window, int* width, int* height);

}  // namespace kalvex::ui::testing
