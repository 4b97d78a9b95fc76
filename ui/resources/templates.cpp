/*
 * Holds the dialogs as constant tables and looks them up by resource id. Each dialog entry points
 * to its own array of controls, so a caller goes from an id to a template and from there walks the
 * controls by pointer and count. Everything has static storage, so returned pointers stay valid
 * until the program ends and must not be freed.
 */
#include "ui/resources/templates.h"

#include "ui/resources/resource.h"

namespace kalvex::ui {

namespace {

// Control-specific style bits overlap: 0x80 is kEsAutoHScroll here but kSsNoPrefix on a static
// text, so read them together with the control's kind.
constexpr std::uint32_t kEditStyle = kWsBorder | kWsTabStop | kEsNumber | kEsAutoHScroll | kWsVisible;

// Labels with IDC_STATIC share the id -1, so an id can't tell them apart. Positions must fit the
// 164 by 119 dialog: the Find button ends at 98 + 14 = 112.
const ControlTemplate kMainControls[] = {
    {IDC_STATIC, ControlKind::staticText, L"Find all the combinations of", 0, 7, 9, 92, 8, kSsLeft | kWsGroup | kWsVisible},
    {IDC_EDIT_R, ControlKind::edit, L"", 0, 101, 7, 40, 14, kEditStyle},
    {IDC_STATIC, ControlKind::staticText, L"out of ", 0, 75, 25, 25, 8, kSsLeft | kWsGroup | kWsVisible},
    {IDC_EDIT_N, ControlKind::edit, L"", 0, 101, 23, 40, 14, kEditStyle},
    {IDC_BUTTON_FIND, ControlKind::pushButton, L"&Find", 0, 57, 98, 50, 14, kBsPushButton | kWsTabStop | kWsVisible},
    {IDC_CHECK_AUTO_THREADS, ControlKind::checkBox, L"Set number of threads according to CPUs", 0, 9, 44, 148, 10,
     kBsAutoCheckBox | kWsTabStop | kWsVisible},
    {IDC_STATIC_THREADS, ControlKind::staticText, L"Set my number of threads: ", 0, 19, 59, 90, 8,
     kSsLeft | kWsGroup | kWsVisible},
    {IDC_EDIT_THREADS, ControlKind::edit, L"", 0, 112, 56, 40, 14, kEditStyle},
    {IDC_EDIT_TIMES, ControlKind::edit, L"", 0, 112, 74, 40, 14, kEditStyle},
    {IDC_STATIC_TIMES, ControlKind::staticText, L"Run number of times: ", 0, 17, 77, 90, 8,
     kSsRight | kWsGroup | kWsVisible},
};

const ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::icon, L"", IDR_MAINFRAME, 11, 17, 20, 20, kSsIcon | kWsVisible},
    {IDC_STATIC, ControlKind::staticText, L"Kalvex Version 1.0", 0, 40, 10, 119, 8, kSsNoPrefix | kWsGroup | kWsVisible},
    {IDC_STATIC, ControlKind::staticText, L"Combinations on all cores", 0, 40, 25, 119, 8,
     kWsGroup | kWsVisible},
    {1 /* IDOK */, ControlKind::pushButton, L"OK", 0, 178, 7, 50, 16, kBsDefPushButton | kWsGroup | kWsTabStop | kWsVisible},
};

// The sizeof division yields 10 and 4 controls and follows the arrays when rows change; it works
// only on real arrays, not on pointers.
const DialogTemplate kTemplates[] = {
    {IDD_KALVEX_DIALOG, L"Kalvex", 0, 0, 164, 119, L"MS Shell Dlg", 8,
     kWsPopup | kWsVisible | kWsCaption | kWsSysMenu | kDsModalFrame | kDsShellFont, kWsExAppWindow, kMainControls,
     sizeof kMainControls / sizeof kMainControls[0]},
    {IDD_ABOUTBOX, L"About Kalvex", 0, 0, 235, 55, L"MS Shell Dlg", 8,
     kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame | kDsShellFont, 0, kAboutControls,
     sizeof kAboutControls / sizeof kAboutControls[0]},
};

}  // namespace

const DialogTemplate* findDialogTemplate(int id) {
  // Iterating by reference matters, since the address of a loop copy would dangle after return.
  for (const DialogTemplate& t : kTemplates) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Any id other than 101 yields nullptr, so callers must check before using the text.
const wchar_t* findStringResource(int id) { return id == IDS_ABOUTBOX ? L"&About Kalvex..." : nullptr; }

}  // namespace kalvex::ui
