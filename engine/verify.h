#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/slices.h"

namespace kalvex {

// The outcome of a verification pass over a run's slices.
struct VerifyReport {
  BigInteger combinations;    // produced over all slices
  BigInteger elementSum;      // sum of every element of every combination produced
  BigInteger expectedCombinations;
  BigInteger expectedElementSum;
  std::uint32_t slicesChecked = 0;  // non-empty slices whose first and last were compared
  std::vector<std::string> mismatches;
  bool ok() const { return mismatches.empty(); }
};

// Walks the same slices as a run with `threads` workers, one thread each, with a visitor that
// counts the combinations and sums their elements, then checks the totals against C(n, r) and
// C(n, r)·r·(n − 1)/2 and each non-empty slice's first and last combinations against the
// unranked ones. Requires r <= n and 1 <= threads.
// With the table kernel, the slices are walked by it instead of the successor.
VerifyReport verifyRun(std::uint32_t n, std::uint32_t r, std::uint32_t threads, Kernel kernel = Kernel::successor);

// The part of verifyRun that a share of the slices allows: walks these slots (static, each with
// its own kernel), one thread each, counting the combinations and summing their elements, and
// checks each non-empty slice's first and last combinations. Messages number the slices from
// firstNumber. The expected totals are left at 0.
VerifyReport verifySlots(const std::vector<WorkerSlot>& slots, std::uint32_t firstNumber = 1);
// Sets the expected totals for C(n, r) and adds a mismatch for each total that differs.
void checkTotals(VerifyReport& report, std::uint32_t n, std::uint32_t r);

}  // namespace kalvex
