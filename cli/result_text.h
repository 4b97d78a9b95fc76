#pragma once

// A kept result shown again as the command that measured it printed it.
#include <string>

#include "results/result_document.h"

namespace kalvex {

// run's results text and statistics, a sweep's table, and mpi-run's results across its processes.
std::string resultText(const ResultDocument& document);

}  // namespace kalvex
