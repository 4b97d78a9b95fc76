#pragma once

// `count`, `unrank` and `walk`: the combinatorics core on the command line, one answer each.
#include <vector>

#include "session/command.h"

namespace CLI {
class App;
}

namespace kalvex {

// count R N, unrank R N RANK, walk R N FIRST LAST.
std::vector<Command> addSliceCommands(CLI::App& app);

}  // namespace kalvex
