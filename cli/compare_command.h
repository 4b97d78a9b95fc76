#pragma once

// `kalvex-bench compare BASE NEW`: two results paired by configuration, each pair's change
// with its interval and significance, as text, Markdown or JSON.
#include "session/command.h"

namespace kalvex {

// kalvex-bench compare.
Command addCompareCommand(CLI::App& app);

}  // namespace kalvex
