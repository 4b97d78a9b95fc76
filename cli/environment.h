#pragma once

// Where and when a run ran, as kalvex-bench reports it beside its figures.
#include <string>

#include "cli/json.h"
#include "engine/platform/system.h"

namespace kalvex {

// The current time in UTC, ISO 8601 to the second: "2026-12-22T11:08:00Z".
std::string utcNow();

// The JSON member "machine".
void writeMachine(JsonWriter& json, const MachineInfo& machine);

}  // namespace kalvex
