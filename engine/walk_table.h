#pragma once

// The table kernel, an option beyond the successor: the prefix of each combination steps by
// the lexicographic successor, and its last S positions are written from a table of all the
// S-element suffixes: copied from rows of S values here, or widened from rows of bytes (see
// walk_table_wide.h). Every combination is still whole in memory at its visit; the step is a
// copy instead of a computed successor, so this measures how fast the machine moves memory
// rather than how fast it computes.
#include <cstdint>
#include <cstring>

#include "bigint/big_integer.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/next_combination.h"
#include "engine/suffix_table.h"
#include "engine/walk.h"
#include "engine/walk_table_wide.h"

namespace kalvex {

namespace detail {

// Visits `left` ranks from comb (whose suffix must be a row of the table), copying each next
// suffix from the table and stepping the prefix when its suffixes run out. Returns the ranks
// left unvisited (non-zero only when the last combination came first).
template <std::uint32_t S, class Visit>
std::uint64_t walkTableRanks(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                             Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t k = r - S;    // prefix length
  const std::uint32_t top = n - r;  // position i's maximum is i + top
  std::uint32_t* const suffix = c + k;
  const std::uint32_t* const rows = table.rows.data();
  const std::uint64_t* const tailStart = table.tailStart.data();
  const std::uint64_t end = table.rowCount();
  // The current suffix's row, ranked among the table's.
  std::uint64_t row = suffixRowOf(table, suffix);
  if (k == 0) {
    const std::uint64_t run = end - row < left ? end - row : left;
    for (const std::uint32_t* from = rows + row * S, *stop = from + run * S; from != stop; from += S) {
      std::memcpy(suffix, from, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
    }
    return left - run;
  }
  // The prefix steps as walkRanks steps a combination: its last value in a register, its pivot
  // carried from one carry to the next.
  const std::uint32_t lastPos = k - 1;
  CarriedPivot pivot(c, lastPos, top);
  std::uint32_t x = c[lastPos];
  for (;;) {
    std::uint64_t run = end - row < left ? end - row : left;
    left -= run;
    const std::uint32_t* from = rows + row * S;
    for (; run >= 4; run -= 4, from += 4 * S) {
      std::memcpy(suffix, from, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
      std::memcpy(suffix, from + S, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
      std::memcpy(suffix, from + 2 * S, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
      std::memcpy(suffix, from + 3 * S, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
    }
    for (; run != 0; --run, from += S) {
      std::memcpy(suffix, from, S * sizeof(std::uint32_t));
      visitCombination(visit, comb, c);
    }
    if (left == 0) return 0;
    if (x < lastPos + top) {
      c[lastPos] = ++x;
    } else {
      if (!pivot.carry(c, lastPos, top, x)) return left;  // comb is the last combination
      c[lastPos] = x;
    }
    row = tailStart[n - 1 - x];
  }
}

}  // namespace detail

// walkSlice with the table kernel: the same combinations, visits and final state, on the
// table's path (which the processor must run: see runsTablePath). A table with s = 0 (no
// suffix fits) walks with the successor.
template <class Visit>
void walkSliceByTable(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                      Combination& comb, const SuffixTable& table, Visit&& visit,
                      std::atomic<std::uint64_t>* progress = nullptr) {
  if (table.s == 0) {
    walkSlice(n, r, first, last, comb, visit, progress);
    return;
  }
  detail::walkSliceInChunks<detail::kCountdownChunk>(
      n, r, first, last, comb, visit, [&table, n](Combination& c, std::uint64_t ranks, auto& v) {
#if KALVEX_WIDE_TABLE
        if (table.path == TablePath::avx2) return detail::avx2::walkWideTableRanks(c, n, ranks, table, v);
        if (table.path == TablePath::sse2) return detail::sse2::walkWideTableRanks(c, n, ranks, table, v);
#endif
        switch (table.s) {
          case 2: return detail::walkTableRanks<2>(c, n, ranks, table, v);
          case 3: return detail::walkTableRanks<3>(c, n, ranks, table, v);
          default: return detail::walkTableRanks<4>(c, n, ranks, table, v);
        }
      },
      progress);
}

}  // namespace kalvex
