#pragma once

// Shared between the Qt backend's sources only.
#include <functional>

#include "ui/framework/afx.h"

namespace kalvex::ui {

class DialogWindow;
DialogWindow* dialogWindowOf(HWND h);
void setModalHookImpl(std::function<void(CDialog&)> hook);

}  // namespace kalvex::ui
