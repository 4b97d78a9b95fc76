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

// Walks the same `slices` slices as a run of that many static workers, on at most `threads`
// threads (each takes the next slice left), with a visitor that counts the combinations and
// sums their elements, then checks the totals against C(n, r) and C(n, r)·r·(n − 1)/2 and each
// non-empty slice's first and last combinations against the unranked ones, each walked by
// `kernel`. Requires r <= n and 1 <= slices.
VerifyReport verifyRun(std::uint32_t n, std::uint32_t r, std::uint32_t slices, Kernel kernel = Kernel::successor,
                       std::uint32_t threads = 1);

// The part of verifyRun that a share of the slices allows: walks these slots (static, each with
// its own kernel) on at most `threads` threads, counting and summing, and checks each non-empty
// slice's first and last combinations. Messages number the slices from firstNumber. The
// expected totals are left at 0.
VerifyReport verifySlots(const std::vector<WorkerSlot>& slots, std::uint32_t threads, std::uint32_t firstNumber = 1);
// Sets the expected totals for C(n, r) and adds a mismatch for each total that differs.
void checkTotals(VerifyReport& report, std::uint32_t n, std::uint32_t r);

}  // namespace kalvex
