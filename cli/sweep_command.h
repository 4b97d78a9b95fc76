#pragma once

// `kalvex-bench sweep`: the same workload at several thread counts, interleaved, with the
// machine's ceiling; and `ceiling-worker`, one single-thread process of that ceiling.
#include "session/command.h"

namespace CLI {
class App;
}

namespace kalvex {

Command addSweepCommand(CLI::App& app);
// Hidden: started by sweep --ceiling, not by people.
Command addCeilingWorkerCommand(CLI::App& app);

}  // namespace kalvex
