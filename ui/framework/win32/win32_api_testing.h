#pragma once

// What the tests do to the Windows backend's windows and read off them, as Win32 calls behind
// the same neutral types as win32_api.h. Only the testing library links it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/framework/win32/win32_api.h"

namespace kalvex::ui::win32 {

// For tests: once the next message box of this thread is up, calls inspect with its text (line
// ends as LF), whether that text scrolls, its size and the work area's, then presses OK.
struct MessageBoxLook {
  std::wstring text;
  bool scrolls;
  int width, height, screenWidth, screenHeight;
};
void inspectNextMessageBox(std::function<void(const MessageBoxLook&)> inspect);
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
