#pragma once

// Test hooks of the unranking: not installed.
#include <cstdint>

namespace kalvex::detail {

// From counts of fromBits bits on (2^17 unless set), the walk keeps approximations of keptBits
// bits (8,192) of its big numbers between exact updates.
void approximateUnranking(std::uint64_t fromBits, std::uint64_t keptBits);
// Every estimate of a position that is searched for is off by offset (0 unless set).
void offsetUnrankingEstimates(std::int64_t offset);

}  // namespace kalvex::detail
