#pragma once

// --pin: where a run's workers are kept, as a list of processors that the engine hands out in
// turn (worker i on the i-th, round again when there are more workers than processors).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace kalvex {

enum class PinMode { none, compact, spread };

// "none", "compact" or "spread".
const char* pinName(PinMode mode);

// The processors in the order the workers take them: none for `none`; the affinity list as
// it stands for `compact`; for `spread` one processor of each core first (cores in the order of
// their first processor), then a second of each, and so on. A processor whose core the system
// does not tell counts as a core of its own.
std::vector<std::uint32_t> pinOrder(PinMode mode, const std::vector<ProcessorPlace>& places);

}  // namespace kalvex
