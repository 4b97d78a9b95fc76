#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "bigint/big_integer.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/next_combination.h"

namespace kalvex {

namespace detail {

// Calls the visitor. One that takes the combination's data pointer gets it from a register,
// so the step reloads nothing from memory; any other gets the combination itself.
template <class Visit>
inline void visitCombination(Visit& visit, const Combination& comb, const std::uint32_t* data) {
  if constexpr (std::is_invocable_v<Visit&, const std::uint32_t*>) {
    visit(data);
  } else {
    (void)data;
    visit(comb);
  }
}

// Visits `count` ranks, comb's own first, each next one its lexicographic successor computed in
// place. Requires r >= 1 and comb a valid combination of n. Returns how many ranks were left
// unvisited: 0, unless the last combination came first. Afterwards comb holds the last visit.
//
// The rank counter is a 64-bit countdown. The last position lives in a register and runs from
// its value to n - 1 in a loop whose length is computed once; it is stored at every step. The
// pivot (the rightmost position below its maximum) is carried from one carry to the next
// without a scan: a carry at p that leaves p below its maximum refills the tail and makes the
// pivot r - 2; one that brings p to its maximum finds the tail already at its maxima, stores
// only p, and makes the pivot p - 1.
template <class Visit>
inline std::uint64_t walkRanks(Combination& comb, const std::uint32_t n, std::uint64_t left, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto last = static_cast<std::uint32_t>(comb.size() - 1);
  const std::uint32_t maxValue = n - 1;
  const std::uint32_t top = n - last - 1;  // position i's maximum is i + top
  std::int64_t pivot = static_cast<std::int64_t>(last) - 1;
  while (pivot >= 0 && c[pivot] == static_cast<std::uint32_t>(pivot) + top) --pivot;
  std::uint32_t x = c[last];
  for (;;) {
    std::uint64_t run = std::min<std::uint64_t>(std::uint64_t{maxValue - x} + 1, left);
    left -= run;
    for (; run >= 4; run -= 4, x += 4) {
      c[last] = x;
      visitCombination(visit, comb, c);
      c[last] = x + 1;
      visitCombination(visit, comb, c);
      c[last] = x + 2;
      visitCombination(visit, comb, c);
      c[last] = x + 3;
      visitCombination(visit, comb, c);
    }
    for (; run != 0; --run, ++x) {
      c[last] = x;
      visitCombination(visit, comb, c);
    }
    if (left == 0) return 0;
    if (pivot < 0) return left;  // comb is the last combination
    const auto p = static_cast<std::uint32_t>(pivot);
    const std::uint32_t v = c[p] + 1;
    c[p] = v;
    if (v < p + top) {
      for (std::uint32_t k = p + 1; k < last; ++k) c[k] = v + (k - p);
      pivot = static_cast<std::int64_t>(last) - 1;
    } else {
      pivot = static_cast<std::int64_t>(p) - 1;
    }
    x = v + (last - p);
  }
}

// The countdown's chunk: every rank is counted by a 64-bit countdown of at most this many.
inline constexpr std::uint64_t kCountdownChunk = std::uint64_t{1} << 62;

// The chunk of a walk that counts its progress: a few milliseconds of work on one thread.
inline constexpr std::uint64_t kProgressChunk = std::uint64_t{1} << 22;

// Visits the slice by walkChunk(comb, ranks, visit), which visits `ranks` ranks from comb and
// returns how many it left unvisited (walkRanks, or the table kernel's). The chunk size is a
// parameter, so that tests can stitch small chunks. With a progress counter the chunks are at
// most kProgressChunk ranks, and each one walked is added to it.
template <std::uint64_t kChunk, class Visit, class WalkChunk>
void walkSliceInChunks(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                       Combination& comb, Visit& visit, WalkChunk walkChunk,
                       std::atomic<std::uint64_t>* progress = nullptr) {
  combinationAtIndex(n, r, comb, first);
  if (!(first < last)) return;
  BigInteger left = last;
  left -= first;
  if (r == 0) {
    for (; !left.isZero(); --left) visitCombination(visit, comb, comb.data());
    return;
  }
  const std::uint64_t most = progress != nullptr && kProgressChunk < kChunk ? kProgressChunk : kChunk;
  for (;;) {
    const std::uint64_t chunk = left.isInline() && left.toUint64() <= most ? left.toUint64() : most;
    if (walkChunk(comb, chunk, visit) != 0) return;
    if (progress != nullptr) progress->fetch_add(chunk, std::memory_order_relaxed);
    left -= BigInteger(chunk);
    if (left.isZero()) return;
    // The next chunk starts at the successor of the combination visited last.
    if (!nextCombination(comb, makeCombinationBounds(n, r))) return;
  }
}

}  // namespace detail

// Produces, in lexicographic order, the combinations of ranks first .. last - 1 of the
// r-element combinations of an n-element set, as a worker does: comb (r elements, owned by
// the caller) is set to the combination at rank `first` by unranking, even for an empty
// slice, and then stepped to its successor in place once per further rank. visit(comb) is
// called once per rank of the slice, in order (a visitor may instead take the data pointer,
// `const std::uint32_t*`); afterwards comb holds the last one visited. Every rank is counted,
// by a 64-bit countdown per 2^62 ranks, wherever the slice lies. With r = 0 the one
// combination, empty, is visited once per rank. With a progress counter, the ranks walked are
// added to it every kProgressChunk ranks.
template <class Visit>
void walkSlice(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
               Combination& comb, Visit&& visit, std::atomic<std::uint64_t>* progress = nullptr) {
  detail::walkSliceInChunks<detail::kCountdownChunk>(
      n, r, first, last, comb, visit,
      [n](Combination& c, std::uint64_t ranks, auto& v) { return detail::walkRanks(c, n, ranks, v); }, progress);
}

// The timed visitor: it does nothing but make the compiler keep every step's stores, so the
// generation is really done (the barrier costs no instruction).
struct KeepAlive {
  void operator()(const std::uint32_t* data) const noexcept { asm volatile("" : : "r"(data) : "memory"); }
  void operator()(const Combination& comb) const noexcept { (*this)(comb.data()); }
};

}  // namespace kalvex
