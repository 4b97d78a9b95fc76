#pragma once

// The walk's kernels behind walkSlice (walk_slice.h): the successor's runs, triangles and
// tetrahedra, and the chunks they walk in. Installed because walkSlice is a template over the
// visitor; not the API.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "../../bigint/big_integer.h"
#include "../combination_at_index.h"
#include "../next_combination.h"

namespace kalvex {

namespace detail {

// combinationAtIndex without its checks of the rank, for a slice's first rank: an empty slice
// at the end starts at C(n, r), which gives some combination. Raises PreconditionError for a
// comb of fewer than r elements.
bool combinationAtAnyIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank);

// Calls the visitor. One that takes the combination's data pointer gets it from a register,
// so the step reloads nothing from memory; any other gets the combination itself.
template <class Visit>
[[gnu::always_inline]] inline void visitCombination(Visit& visit, const Combination& comb, const std::uint32_t* data) {
  if constexpr (std::is_invocable_v<Visit&, const std::uint32_t*>) {
    visit(data);
  } else {
    (void)data;
    visit(comb);
  }
}

// Four adjacent positions as one 16-byte word, the first at the lowest address.
using FourLanes = std::uint32_t __attribute__((vector_size(16)));

// Writes v, v + 1, ... over c[0], c[1], ..., count values at least, by whole stores of 16
// values: on past c[count - 1] up to the next multiple of 16. Requires count >= 1 and that much
// room, which a Combination has past its end (EndAlignedAllocator's spare bytes). One store
// sequence for any count, where a loop of count steps would end with a mispredicted branch at
// nearly every carry of a walk whose carries refill a few positions each (C(60, 50)).
[[gnu::always_inline]] inline void storeRamp(std::uint32_t* c, std::uint32_t v, std::uint32_t count) {
  FourLanes ramp = FourLanes{0, 1, 2, 3} + v;
  for (std::uint32_t i = 0;; i += 16) {
    std::memcpy(c + i, &ramp, sizeof ramp);
    std::memcpy(c + i + 4, &(ramp += 4), sizeof ramp);
    std::memcpy(c + i + 8, &(ramp += 4), sizeof ramp);
    std::memcpy(c + i + 12, &(ramp += 4), sizeof ramp);
    if (i + 16 >= count) return;
    ramp += 4;
  }
}

// The pivot of positions 0 .. end - 1 (the rightmost below its maximum, i + top), carried from
// one carry to the next without a scan: a carry at p that leaves p below its maximum refills
// the positions after it and makes the pivot end - 1; one that brings p to its maximum finds
// them already at their maxima, stores only p, and makes the pivot p - 1.
class CarriedPivot {
 public:
  // Finds the pivot by a scan, once.
  CarriedPivot(const std::uint32_t* c, std::uint32_t end, std::uint32_t top) {
    pivot_ = static_cast<std::int64_t>(end) - 1;
    while (pivot_ >= 0 && c[pivot_] == static_cast<std::uint32_t>(pivot_) + top) --pivot_;
  }
  // Carries into positions 0 .. end - 1 (end and top as given at the start), sets next to the
  // value that position `end` starts from (and *raised, if given, to the position it raised);
  // false, touching nothing, when they were all at their maxima (the last combination). With
  // kRamp a refill runs on past end - 1 (storeRamp), up to 15 positions: the caller writes them
  // before its next visit, and c needs the room (a Combination has it past its end). Without,
  // it stores the positions one by one: for r <= 3, whose refills are one position or none.
  template <bool kRamp = true>
  bool carry(std::uint32_t* c, std::uint32_t end, std::uint32_t top, std::uint32_t& next,
             std::uint32_t* raised = nullptr) {
    if (pivot_ < 0) return false;
    const auto p = static_cast<std::uint32_t>(pivot_);
    const std::uint32_t v = c[p] + 1;
    if constexpr (!kRamp) c[p] = v;
    if (v < p + top) {
      if constexpr (kRamp) {
        storeRamp(c + p, v, end - p);
      } else {
        for (std::uint32_t k = p + 1; k < end; ++k) c[k] = v + (k - p);
      }
      pivot_ = static_cast<std::int64_t>(end) - 1;
    } else {
      if constexpr (kRamp) c[p] = v;
      pivot_ = static_cast<std::int64_t>(p) - 1;
    }
    next = v + (end - p);
    if (raised != nullptr) *raised = p;
    return true;
  }
  // The carry that brings the pivot to its maximum (every later position at its own already),
  // where that is what the next carry would do: stores it (and *raised, if given, the position)
  // and returns true. False, touching nothing, where the pivot's next value is below its
  // maximum, or there is no pivot.
  bool carryToMaximum(std::uint32_t* c, std::uint32_t top, std::uint32_t* raised = nullptr) {
    if (pivot_ < 0) return false;
    const auto p = static_cast<std::uint32_t>(pivot_);
    if (c[p] + 1 != p + top) return false;
    c[p] = p + top;
    --pivot_;
    if (raised != nullptr) *raised = p;
    return true;
  }

 private:
  std::int64_t pivot_;
};

// Visits `count` ranks, comb's own first, each next one its lexicographic successor computed in
// place. Requires r >= 1 and comb a valid combination of n. Returns how many ranks were left
// unvisited: 0, unless the last combination came first. Afterwards comb holds the last visit.
//
// The rank counter is a 64-bit countdown. The last position lives in a register and runs from
// its value to n - 1 in a loop whose length is computed once; it is stored at every step. A
// carry finds its pivot in O(1) (CarriedPivot; kRamp as there).
template <bool kRamp = true, class Visit>
inline std::uint64_t walkRanks(Combination& comb, const std::uint32_t n, std::uint64_t left, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto last = static_cast<std::uint32_t>(comb.size() - 1);
  const std::uint32_t maxValue = n - 1;
  const std::uint32_t top = n - last - 1;  // position i's maximum is i + top
  CarriedPivot pivot(c, last, top);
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
    if (!pivot.template carry<kRamp>(c, last, top, x)) return left;  // comb is the last combination
  }
}

// Visits rows v .. end - 1 of a triangle: the pairs (v, x) of the last two positions b and
// b + 1, x running from x (in the first row) or v + 1 to n - 1. Requires v < end <= n - 1.
template <class Visit>
inline void walkTriangleRows(const Combination& comb, std::uint32_t* const c, const std::uint32_t b,
                             const std::uint32_t n, std::uint32_t v, std::uint32_t x, const std::uint32_t end,
                             Visit& visit) {
  for (;;) {
    c[b] = v;
    std::uint32_t run = n - x;
    for (; run >= 4; run -= 4, x += 4) {
      c[b + 1] = x;
      visitCombination(visit, comb, c);
      c[b + 1] = x + 1;
      visitCombination(visit, comb, c);
      c[b + 1] = x + 2;
      visitCombination(visit, comb, c);
      c[b + 1] = x + 3;
      visitCombination(visit, comb, c);
    }
    for (; run != 0; --run, ++x) {
      c[b + 1] = x;
      visitCombination(visit, comb, c);
    }
    if (++v == end) return;
    x = v + 1;
  }
}

// The pair (v, v + 1) of two adjacent positions, as one 64-bit word (the lower position in the
// low half): a row's first visit writes both in one store. kPairStep is the word of (1, 1).
inline constexpr std::uint64_t kPairStep = (std::uint64_t{1} << 32) | 1;
[[gnu::always_inline]] inline std::uint64_t adjacentPair(std::uint32_t v) {
  return std::uint64_t{v} * kPairStep + (std::uint64_t{1} << 32);
}

// A fresh triangle of M values base .. base + M - 1 in straight-line code: every pair i < j,
// position b at base + i and b + 1 at base + j, in lexicographic order. Each row's first pair,
// (base + i, base + i + 1), is one 8-byte store (from `pair`, adjacentPair(base)), the rest of
// the row one store a visit: where rows are short (C(70, 35)) stores are what the walk waits on.
// With kFirstWritten the caller has written the triangle's first visit (storeTriangleStart).
template <std::uint32_t I, bool kFirstWritten, class Visit, std::uint32_t... J>
[[gnu::always_inline]] inline void triangleRow(const Combination& comb, std::uint32_t* const c, const std::uint32_t b,
                                               const std::uint32_t base, const std::uint64_t pair, Visit& visit,
                                               std::integer_sequence<std::uint32_t, J...>) {
  if constexpr (!kFirstWritten) {
    const std::uint64_t first = pair + I * kPairStep;
    std::memcpy(c + b, &first, sizeof first);
  }
  visitCombination(visit, comb, c);
  ((c[b + 1] = base + I + 2 + J, visitCombination(visit, comb, c)), ...);
}

// `pair` is adjacentPair(base), which callers keep from one triangle to the next.
template <std::uint32_t M, bool kFirstWritten = false, class Visit, std::uint32_t... I>
[[gnu::always_inline]] inline void triangleRows(const Combination& comb, std::uint32_t* const c, const std::uint32_t b,
                                                const std::uint32_t base, const std::uint64_t pair, Visit& visit,
                                                std::integer_sequence<std::uint32_t, I...>) {
  (triangleRow<I, kFirstWritten && I == 0>(comb, c, b, base, pair, visit,
                                           std::make_integer_sequence<std::uint32_t, M - 2 - I>{}),
   ...);
}

// The first visit of a fresh triangle under position a = b - 1 at w, with position a - 1 at
// `lead`: the last four positions at (lead, w, w + 1, w + 2) in one 16-byte store. They end
// where the combination ends, on a 64-byte boundary, so the store never splits a cache line.
[[gnu::always_inline]] inline void storeTriangleStart(std::uint32_t* const c, const std::uint32_t b, const FourLanes start) {
  std::memcpy(c + b - 2, &start, sizeof start);
}

// The largest fresh triangle walked in straight-line code: all of them take C(17, 3) = 680
// visits of two instructions, a third of the processor's cache of decoded instructions, so
// that they stay there while the walk moves from one size to the next. (With 24 they no longer
// fit, and the walk of C(34, 17) was a third slower than with 16.)
inline constexpr std::uint32_t kStraightTriangle = 16;

// Visits a whole fresh triangle: the last two positions b and b + 1 over every pair of the
// m = n - base values base .. n - 1. A larger one than kStraightTriangle walks its first rows,
// the long ones, by loops: the rest is a fresh triangle of kStraightTriangle values.
template <class Visit>
inline void walkFreshTriangle(const Combination& comb, std::uint32_t* const c, const std::uint32_t b,
                              const std::uint32_t n, std::uint32_t base, Visit& visit) {
  if (n - base > kStraightTriangle) {
    walkTriangleRows(comb, c, b, n, base, base + 1, n - kStraightTriangle, visit);
    base = n - kStraightTriangle;
  }
  switch (n - base) {
#define KALVEX_TRIANGLE(M)                                                                         \
  case M:                                                                                          \
    triangleRows<M>(comb, c, b, base, adjacentPair(base), visit, std::make_integer_sequence<std::uint32_t, M - 1>{}); \
    return;
    KALVEX_TRIANGLE(2) KALVEX_TRIANGLE(3) KALVEX_TRIANGLE(4) KALVEX_TRIANGLE(5) KALVEX_TRIANGLE(6)
    KALVEX_TRIANGLE(7) KALVEX_TRIANGLE(8) KALVEX_TRIANGLE(9) KALVEX_TRIANGLE(10) KALVEX_TRIANGLE(11)
    KALVEX_TRIANGLE(12) KALVEX_TRIANGLE(13) KALVEX_TRIANGLE(14) KALVEX_TRIANGLE(15) KALVEX_TRIANGLE(16)
#undef KALVEX_TRIANGLE
    default: __builtin_unreachable();  // a fresh triangle has 2 .. kStraightTriangle values here
  }
}
static_assert(kStraightTriangle == 16, "walkFreshTriangle has a case for every size up to kStraightTriangle");

// C(m, 2): the pairs of m values, the size of a fresh triangle. Exact for every m < 2^32.
inline std::uint64_t pairsOf(std::uint32_t m) { return std::uint64_t{m} * (m - 1) / 2; }

// C(m, 3): the triples of m values, the visits of a prefix's fresh triangles from one value of
// position a on; more than any countdown's chunk (2^62) for m of 2^21 and more. Read from a
// table for the small m of most walks (a multiplication chain and a division less a prefix).
inline constexpr std::uint32_t kTriplesTable = 128;
inline constexpr auto kTriples = [] {
  std::array<std::uint64_t, kTriplesTable> t{};
  for (std::uint64_t m = 3; m < kTriplesTable; ++m) t[m] = m * (m - 1) * (m - 2) / 6;
  return t;
}();
inline std::uint64_t triplesOf(std::uint32_t m) {
  if (m < kTriplesTable) [[likely]] return kTriples[m];
  if (m >= (std::uint32_t{1} << 21)) return ~std::uint64_t{0};
  return std::uint64_t{m} * (m - 1) * (m - 2) / 6;
}

// Visits every fresh triangle of a prefix from value v of position a = b - 1 on: position a at
// v, v + 1, ..., n - 3, and under each value w the last two over every pair above it, a triangle
// of n - 1 - w values. Those of more than kStraightTriangle values are walked as by
// walkFreshTriangle; the rest, sizes kStraightTriangle down to 2, by one jump into a run of
// straight-line triangles that falls from each into the next, each entered by one store of the
// last four positions (`lead` is position a - 1's value). Requires v <= n - 3 and b >= 2.
template <class Visit>
inline void walkFreshTetrahedron(const Combination& comb, std::uint32_t* const c, const std::uint32_t b,
                                 const std::uint32_t n, std::uint32_t w, const std::uint32_t lead, Visit& visit) {
  const std::uint32_t a = b - 1;
  for (; n - 1 - w > kStraightTriangle; ++w) {
    c[a] = w;
    walkFreshTriangle(comb, c, b, n, w + 1, visit);
  }
  FourLanes start = w + FourLanes{0, 0, 1, 2};
  start[0] = lead;
  std::uint64_t pair = adjacentPair(w + 1);  // of the first triangle's values
  switch (n - 1 - w) {
#define KALVEX_TETRAHEDRON_STEP(M)                                                                  \
  case M:                                                                                           \
    storeTriangleStart(c, b, start);                                                                \
    start += FourLanes{0, 1, 1, 1};                                                                  \
    ++w;                                                                                            \
    triangleRows<M, true>(comb, c, b, w, pair, visit, std::make_integer_sequence<std::uint32_t, M - 1>{}); \
    pair += kPairStep;                                                                              \
    [[fallthrough]];
    KALVEX_TETRAHEDRON_STEP(16) KALVEX_TETRAHEDRON_STEP(15) KALVEX_TETRAHEDRON_STEP(14) KALVEX_TETRAHEDRON_STEP(13)
    KALVEX_TETRAHEDRON_STEP(12) KALVEX_TETRAHEDRON_STEP(11) KALVEX_TETRAHEDRON_STEP(10) KALVEX_TETRAHEDRON_STEP(9)
    KALVEX_TETRAHEDRON_STEP(8) KALVEX_TETRAHEDRON_STEP(7) KALVEX_TETRAHEDRON_STEP(6) KALVEX_TETRAHEDRON_STEP(5)
    KALVEX_TETRAHEDRON_STEP(4) KALVEX_TETRAHEDRON_STEP(3)
#undef KALVEX_TETRAHEDRON_STEP
    case 2:
      storeTriangleStart(c, b, start);
      visitCombination(visit, comb, c);
      return;
    default: __builtin_unreachable();  // 2 .. kStraightTriangle values here
  }
}

// walkRanks for r >= 4, with the last three positions a = r - 3, b, b + 1 hoisted into nested
// loops. For each value u of position a the last two walk a "triangle": every pair above u,
// C(n - 1 - u, 2) of them. The countdown is taken once per triangle, and a triangle that fits
// in what is left is walked without it (in straight-line code when it is small); the pivot is
// carried, as in walkRanks, over positions 0 .. a - 1 only. The partial triangles at a
// chunk's start and end are walked by walkRanks.
template <class Visit>
inline std::uint64_t walkRanksByTriangles(Combination& comb, const std::uint32_t n, std::uint64_t left, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto a = static_cast<std::uint32_t>(comb.size() - 3);
  const std::uint32_t b = a + 1;
  // The rest of the triangle comb stands in: its row from x, then the rows above.
  const std::uint64_t rest = std::uint64_t{n - c[b + 1]} + pairsOf(n - 1 - c[b]);
  if (rest > left) return walkRanks(comb, n, left, visit);
  left -= rest;
  walkTriangleRows(comb, c, b, n, c[b], c[b + 1], n - 1, visit);
  const std::uint32_t top = n - a - 3;  // position i's maximum is i + top
  CarriedPivot pivot(c, a, top);
  std::uint32_t u = c[a];
  for (;;) {
    if (left == 0) return 0;
    if (u < a + top) {
      ++u;
    } else if (!pivot.carry(c, a, top, u)) {
      return left;  // comb is the last combination
    }
    // Every triangle of the prefix from u on is fresh: C(n - u, 3) visits in one tetrahedron,
    // one jump for them all, when they fit in what is left.
    if (const std::uint64_t whole = triplesOf(n - u); whole <= left) {
      left -= whole;
      walkFreshTetrahedron(comb, c, b, n, u, c[a - 1], visit);
      u = a + top;
      continue;
    }
    c[a] = u;
    const std::uint64_t size = pairsOf(n - 1 - u);
    if (size > left) {
      c[b] = u + 1;
      c[b + 1] = u + 2;
      return walkRanks(comb, n, left, visit);
    }
    left -= size;
    walkFreshTriangle(comb, c, b, n, u + 1, visit);
  }
}

// C(m, 4): the quadruples of m values, the visits of a prefix's fresh tetrahedra from one value
// of position r - 4 on. As triplesOf: from the table below kTriplesTable, more than any
// countdown's chunk from m of 2^16 on (C(2^16, 4) is below 2^62, and exact in 64 bits here).
inline constexpr auto kQuadruples = [] {
  std::array<std::uint64_t, kTriplesTable> t{};
  for (std::uint64_t m = 4; m < kTriplesTable; ++m) t[m] = m * (m - 1) * (m - 2) * (m - 3) / 24;
  return t;
}();
inline std::uint64_t quadruplesOf(std::uint32_t m) {
  if (m < kTriplesTable) [[likely]] return kQuadruples[m];
  if (m >= (std::uint32_t{1} << 16)) return ~std::uint64_t{0};
  return pairsOf(m) * pairsOf(m - 2) / 6;
}

// A fresh tetrahedron of M values base .. base + M - 1 in straight-line code: position a at
// base + i, and the last two over every pair above it (the triangle of M - 1 - i values), with
// position a - 1 at base - 1: each triangle entered by one store of the last four positions.
template <std::uint32_t M, class Visit, std::uint32_t... I>
[[gnu::always_inline]] inline void tetrahedronRows(const Combination& comb, std::uint32_t* const c,
                                                   const std::uint32_t a, const std::uint32_t base, Visit& visit,
                                                   std::integer_sequence<std::uint32_t, I...>) {
  const FourLanes start = base + FourLanes{~0u, 0, 1, 2};  // (base - 1, base, base + 1, base + 2)
  const std::uint64_t pair = adjacentPair(base + 1);     // of the first triangle's values
  ((storeTriangleStart(c, a + 1, start + FourLanes{0, I, I, I}),
    triangleRows<M - 1 - I, true>(comb, c, a + 1, base + I + 1, pair + I * kPairStep, visit,
                                  std::make_integer_sequence<std::uint32_t, M - 2 - I>{})),
   ...);
}

// The most free values f = n - 4 - t of a prefix whose tetrahedra are walked in one run of
// straight-line code: the runs for f = 6 down to 0 fall from each into the next, C(10, 4) =
// 210 visits in all. A prefix's tetrahedra then take one jump, not one each.
inline constexpr std::uint32_t kStraightTetrahedra = 6;

// Visits every fresh tetrahedron of a prefix from value t of position d = r - 4 on: position d
// at t, t + 1, ..., n - 4, and under each value the last three over every triple above it. While
// more than kStraightTetrahedra values are free, by walkFreshTetrahedron (one jump a
// tetrahedron); the rest by one jump into the straight-line run. Requires t <= n - 4.
template <class Visit>
inline void walkFreshTetrahedra(const Combination& comb, std::uint32_t* const c, const std::uint32_t d,
                                const std::uint32_t n, std::uint32_t t, Visit& visit) {
  for (; n - 4 - t > kStraightTetrahedra; ++t) {
    c[d] = t;
    walkFreshTetrahedron(comb, c, d + 2, n, t + 1, t, visit);
  }
  switch (n - 4 - t) {
#define KALVEX_TETRAHEDRA_STEP(F)                                                                   \
  case F:  /* position d at t: the first of the tetrahedron's stores of the last four */         \
    ++t;                                                                                            \
    tetrahedronRows<F + 3>(comb, c, d + 1, t, visit, std::make_integer_sequence<std::uint32_t, F + 1>{}); \
    [[fallthrough]];
    KALVEX_TETRAHEDRA_STEP(6) KALVEX_TETRAHEDRA_STEP(5) KALVEX_TETRAHEDRA_STEP(4) KALVEX_TETRAHEDRA_STEP(3)
    KALVEX_TETRAHEDRA_STEP(2) KALVEX_TETRAHEDRA_STEP(1)
#undef KALVEX_TETRAHEDRA_STEP
    case 0:
      ++t;
      tetrahedronRows<3>(comb, c, d + 1, t, visit, std::make_integer_sequence<std::uint32_t, 1>{});
      return;
    default: __builtin_unreachable();  // 0 .. kStraightTetrahedra free values here
  }
}
static_assert(kStraightTetrahedra == 6, "walkFreshTetrahedra has a case for every count up to kStraightTetrahedra");

// walkRanksByTriangles one level up, for r >= 5: the pivot is carried over positions 0 .. d - 1
// (d = r - 4) only, and each carry is followed by every tetrahedron of the new prefix, C(n - t,
// 4) visits, without a countdown when they fit in what is left. A carry into the prefix comes
// once per 2.3 tetrahedra on C(30, 15), not once per tetrahedron. The partial prefixes at a
// chunk's start and end are walked by walkRanksByTriangles.
template <class Visit>
inline std::uint64_t walkRanksByTetrahedra(Combination& comb, const std::uint32_t n, std::uint64_t left, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto d = static_cast<std::uint32_t>(comb.size() - 4);
  // The rest of the prefix comb stands in: the rest of its triangle (its row from the last
  // position's value, then the rows above), the triangles above it in its tetrahedron, then
  // the tetrahedra above that. Exact terms sum below 2^64; one past the chunk is ~0.
  std::uint64_t rest = std::uint64_t{n - c[d + 3]} + pairsOf(n - 1 - c[d + 2]);
  for (const std::uint64_t more : {triplesOf(n - 1 - c[d + 1]), quadruplesOf(n - 1 - c[d])}) {
    if (__builtin_add_overflow(rest, more, &rest)) rest = ~std::uint64_t{0};
  }
  if (rest > left) return walkRanksByTriangles(comb, n, left, visit);
  left -= rest;
  walkRanksByTriangles(comb, n, rest, visit);  // leaves position d at its maximum
  const std::uint32_t top = n - d - 4;         // position i's maximum is i + top
  CarriedPivot pivot(c, d, top);
  for (;;) {
    if (left == 0) return 0;
    if (pivot.carryToMaximum(c, top)) {
      // Every position after the pivot was at its maximum already: the prefix's one
      // combination is whole. Nearly half the prefixes of C(30, 15) are so, 80% of C(60, 50)'s.
      --left;
      visitCombination(visit, comb, c);
      continue;
    }
    std::uint32_t t = 0;
    if (!pivot.carry(c, d, top, t)) return left;  // comb is the last combination
    if (const std::uint64_t whole = quadruplesOf(n - t); whole <= left) {
      left -= whole;
      walkFreshTetrahedra(comb, c, d, n, t, visit);
      continue;
    }
    // The suffix at its first combination under the new prefix; triangles walk what is left.
    for (std::uint32_t i = 0; i < 4; ++i) c[d + i] = t + i;
    return walkRanksByTriangles(comb, n, left, visit);
  }
}

// The successor's walk of `left` ranks from comb: by tetrahedra for r >= 5, by triangles for
// r = 4, else by runs of the last position. Runs are as fast for r <= 3, whose runs are long,
// and for r = 4 where n - r <= 1. Tetrahedra measured at most as slow as the triangles and the
// runs on every shape tried, and far faster where r is large against n - r (middle slices,
// tetrahedra against runs: C(60, 50) 0.49, C(30, 20) 0.41, C(100, 90) 0.57, C(200, 190) 0.68,
// C(1000, 997) 0.71, C(40, 39) 0.99; against triangles: C(30, 15) 0.62, C(34, 17) 0.80,
// C(22, 7) 0.89, C(100, 5) and C(100000, 5) 0.99-1.0).
template <class Visit>
inline std::uint64_t walkSuccessorRanks(Combination& comb, const std::uint32_t n, std::uint64_t left, Visit& visit) {
  const auto r = static_cast<std::uint32_t>(comb.size());
  if (r >= 5) return walkRanksByTetrahedra(comb, n, left, visit);
  if (r == 4 && n - r >= 2) return walkRanksByTriangles(comb, n, left, visit);
  if (r <= 3) return walkRanks<false>(comb, n, left, visit);
  return walkRanks(comb, n, left, visit);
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
  combinationAtAnyIndex(n, r, comb, first);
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

}  // namespace kalvex
