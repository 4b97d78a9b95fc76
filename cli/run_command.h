#pragma once

// `kalvex-bench run`: one run, as the dialog makes it, printed, exported and kept.
#include "session/command.h"

namespace kalvex {

Command addRunCommand(CLI::App& app);

}  // namespace kalvex
