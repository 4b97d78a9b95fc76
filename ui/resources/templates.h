#pragma once

// Dialog templates as data: one source that the Qt backend builds its widgets from.
#include <cstdint>

namespace kalvex::ui {

enum class ControlKind { staticText, edit, pushButton, checkBox, icon };

// Styles that matter to the backends, with their Windows values.
inline constexpr std::uint32_t kWsVisible = 0x10000000, kWsTabStop = 0x00010000, kWsGroup = 0x00020000,
                               kWsBorder = 0x00800000, kWsPopup = 0x80000000, kWsCaption = 0x00C00000,
                               kWsSysMenu = 0x00080000, kDsModalFrame = 0x80, kDsShellFont = 0x48,
                               kSsLeft = 0x0, kSsRight = 0x2, kSsIcon = 0x3, kSsNoPrefix = 0x80,
                               kEsNumber = 0x2000, kEsAutoHScroll = 0x80, kBsPushButton = 0x0,
                               kBsDefPushButton = 0x1, kBsAutoCheckBox = 0x3, kWsExAppWindow = 0x00040000;

struct ControlTemplate {
  int id;  // -1 for none
  ControlKind kind;
  const wchar_t* text;
  int iconId;  // for ControlKind::icon
  int x, y, cx, cy;  // dialog units
  std::uint32_t style;
};

struct DialogTemplate {
  int id;
  const wchar_t* caption;
  int x, y, cx, cy;
  const wchar_t* fontName;
  int pointSize;
  std::uint32_t style;
  std::uint32_t exStyle;
  const ControlTemplate* controls;
  int controlCount;
};

const DialogTemplate* findDialogTemplate(int id);
const wchar_t* findStringResource(int id);
// The icon resource's .ico bytes, or nullptr.
const unsigned char* findIconResource(int id, std::size_t* size);

}  // namespace kalvex::ui
