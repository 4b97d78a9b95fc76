#pragma once

// Shared between the Win32 backend's sources only.
#include <functional>

#include "ui/framework/afx.h"

namespace kalvex::ui {


}  // namespace kalvex::ui
