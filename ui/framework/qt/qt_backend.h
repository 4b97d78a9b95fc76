#pragma once

// Shared between the Qt backend's sources only.
#include <functional>

#include "ui/framework/afx.h"

namespace kalvex::ui {

class DialogWindow;
DialogWindow* dialogWindowOf(HWND h);

}  // namespace kalvex::ui
