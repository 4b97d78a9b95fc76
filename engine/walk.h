#pragma once

#include <cstdint>

#include "bigint/big_integer.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/next_combination.h"

namespace kalvex {

namespace detail {

// Visits comb at the rank `counter`, then steps it while the counter stays below `end`.
// Takes the counter and the end by value: locals whose addresses are never taken stay in
// registers through the visitor's barrier. With kInlineRanks the caller guarantees that
// both ends fit in the word; then so does every rank between them, and saying so lets the
// compiler drop the counter's checks for a heap value and for leaving the word.
template <bool kInlineRanks, class Visit>
inline void walkFrom(Combination& comb, const CombinationBounds bounds, BigInteger counter, const BigInteger end,
                     Visit& visit) {
  if (!(counter < end)) return;
  visit(comb);
  for (;;) {
    if constexpr (kInlineRanks) {
      if (!counter.isInline() || !end.isInline() || !(counter < end)) __builtin_unreachable();
    }
    ++counter;
    if (!(counter < end)) break;
    if (!nextCombination(comb, bounds)) break;
    visit(comb);
  }
}

}  // namespace detail

// Produces, in lexicographic order, the combinations of ranks first .. last - 1 of the
// r-element combinations of an n-element set, as a worker does: comb (r elements, owned by
// the caller) is set to the combination at rank `first` by unranking, even for an empty
// slice, and then stepped while a BigInteger rank counter stays below `last`. visit(comb)
// is called once per rank of the slice; afterwards comb holds the last one visited.
template <class Visit>
void walkSlice(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
               Combination& comb, Visit&& visit) {
  combinationAtIndex(n, r, comb, first);
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  // Every slice below 2^63 ranks takes the first copy: its counter steps like a uint64_t.
  if (first.isInline() && last.isInline()) {
    detail::walkFrom<true>(comb, bounds, first, last, visit);
  } else {
    detail::walkFrom<false>(comb, bounds, first, last, visit);
  }
}

// The timed visitor: it does nothing but make the compiler keep every step's stores, so the
// generation is really done (the barrier costs no instruction).
struct KeepAlive {
  void operator()(const Combination& comb) const noexcept { asm volatile("" : : "r"(comb.data()) : "memory"); }
};

}  // namespace kalvex
