#pragma once

// `kalvex-bench results list|show|export|import|delete`: the results kept in the store.
#include "session/command.h"

namespace kalvex {

// kalvex-bench results list|show|export|import|delete.
Command addResultsCommand(CLI::App& app);

}  // namespace kalvex
