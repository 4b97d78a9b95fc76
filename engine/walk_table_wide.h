#pragma once

// The table kernel's wide rows: each row holds the suffix's values less the table's base, a
// byte each, in the lanes of the combination's last eight positions (the prefix's lanes hold 0),
// or of its last sixteen for suffixes longer than eight (AVX2 and AVX-512). A visit widens the
// row to 32-bit lanes, adds the prefix's values and the base, and writes those positions at
// once: one 32-byte store a row of eight with AVX2 (two for sixteen, one 64-byte store with
// AVX-512), two 16-byte ones with SSE2. The combination ends on a 64-byte boundary (see
// Combination), so the stores never cross a cache line.
#include <cstdint>

#include "combinatorics/combination.h"
#include "engine/suffix_table.h"
#include "engine/target_region.h"
#include "combinatorics/walk_slice.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KALVEX_WIDE_TABLE 1
#else
#define KALVEX_WIDE_TABLE 0
#endif

namespace kalvex::detail {

#if KALVEX_WIDE_TABLE

// What a path's lanes start from, lane by lane, for the combination's last L positions (lane j
// holds position r - L + j): the values under a store (the last L - s positions' own, then the
// base); the step that the prefix's last value rising by one adds (a 1 in its lane, if it has
// one); which lanes hold the prefix; and the ramp that a carry sets them to, less the prefix's
// new last value.
template <std::uint32_t L>
struct LaneStartOf {
  std::uint32_t values[L], step[L], prefix[L], ramp[L], index[L];
  LaneStartOf(const std::uint32_t* cL, std::uint32_t s, std::uint32_t base) {
    for (std::uint32_t j = 0; j < L; ++j) {
      const bool inPrefix = j < L - s;
      values[j] = inPrefix ? cL[j] : base;
      step[j] = j + 1 == L - s ? 1 : 0;
      prefix[j] = inPrefix ? ~std::uint32_t{0} : 0;
      ramp[j] = inPrefix ? j - (L - 1 - s) : 0;  // the prefix's lane j - 1 holds one less than lane j
      index[j] = j;
    }
  }
};
using LaneStart = LaneStartOf<8>;

// What every path's lanes share: one row of bytes a suffix, written over the last L positions
// cL (r >= L): one 8-byte word a row for L = 8, two for L = 16 (the table's wideStride).
template <std::uint32_t L>
struct WideRowsOf {
  using Row = std::uint64_t;
  static constexpr std::size_t stride() { return L / 8; }
  static const Row* rows(const SuffixTable& table) { return table.wideRows.data(); }
  // The lane of position p: p - (r - L), negative below the first lane.
  int laneOf(std::uint32_t p) const { return static_cast<int>(p) - static_cast<int>(r - L); }
  std::uint32_t* cL;
  std::uint32_t r;
};
using WideRows = WideRowsOf<8>;

// A carry at position p leaves positions p .. k - 1 of the prefix counting up to its new last
// value x, and those before p as they were: lanes from p's own (pLane = p - (r - L), which may
// be negative) take x plus their ramp.

namespace sse2 {
inline __m128i load4(const std::uint32_t* values) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values)); }
inline __m128i widened4(std::uint64_t row, bool high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(row)), zero);
  return high ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
}

// Four lanes of a path, from lane `from` of its start.
struct LaneVector {
  __m128i values, step, prefix, ramp, index;
  template <std::uint32_t L>
  static LaneVector at(const LaneStartOf<L>& l, std::uint32_t from) {
    return {load4(l.values + from), load4(l.step + from), load4(l.prefix + from), load4(l.ramp + from),
            load4(l.index + from)};
  }
  void stepPrefix() { values = _mm_add_epi32(values, step); }
  void carry(int pLane, std::uint32_t x) {
    const __m128i taken = _mm_and_si128(prefix, _mm_cmpgt_epi32(index, _mm_set1_epi32(pLane - 1)));
    const __m128i counted = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), ramp);
    values = _mm_or_si128(_mm_andnot_si128(taken, values), _mm_and_si128(taken, counted));
  }
  // Half 0 of a row of eight bytes is its low four, half 1 its high four.
  void write(std::uint32_t* to, const std::uint64_t* row, int half) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi32(widened4(*row, half == 1), values));
  }
};

#include "engine/walk_table_lanes.h"
using Lanes = TwoLaneVectors<8>;

// For suffixes of up to four positions: only the last four lanes change, in one 16-byte store.
struct HalfLanes : WideRows {
  LaneVector high;
  static HalfLanes load(std::uint32_t* c, std::uint32_t r, const SuffixTable& table) {
    const LaneStart l(c + (r - 8), table.s, table.base);
    return {{c + (r - 8), r}, LaneVector::at(l, 4)};
  }
  void stepPrefix() { high.stepPrefix(); }
  void carry(std::uint32_t p, std::uint32_t x) { high.carry(laneOf(p), x); }
  void write(const Row* from) const { high.write(cL + 4, from, 1); }
};
#include "engine/walk_table_loop.h"

template <class Visit>
std::uint64_t walkWideTableRanks(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                                 Visit& visit) {
  if (table.s <= 4) return walkTableRanksWith<HalfLanes>(comb, n, left, table, visit);
  return walkTableRanksWith<Lanes>(comb, n, left, table, visit);
}
}  // namespace sse2

// Everything in this namespace is compiled for AVX2, and runs only where the processor has it.
KALVEX_BEGIN_TARGET("avx2")
namespace avx2 {
inline __m256i load8(const std::uint32_t* values) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}
// Eight bytes of a row, widened to 32-bit lanes.
inline __m256i widened8(std::uint64_t row) { return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(row))); }

// Eight lanes of a path, from lane `from` of its start.
struct LaneVector {
  __m256i values, step, prefix, ramp, index;
  template <std::uint32_t L>
  static LaneVector at(const LaneStartOf<L>& l, std::uint32_t from) {
    return {load8(l.values + from), load8(l.step + from), load8(l.prefix + from), load8(l.ramp + from),
            load8(l.index + from)};
  }
  void stepPrefix() { values = _mm256_add_epi32(values, step); }
  void carry(int pLane, std::uint32_t x) {
    const __m256i taken = _mm256_and_si256(prefix, _mm256_cmpgt_epi32(index, _mm256_set1_epi32(pLane - 1)));
    const __m256i counted = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)), ramp);
    values = _mm256_blendv_epi8(values, counted, taken);
  }
  // Half 0 of a row of two words is its first, half 1 its second.
  void write(std::uint32_t* to, const std::uint64_t* row, int half) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_add_epi32(widened8(row[half]), values));
  }
};

struct Lanes : WideRows {
  LaneVector lanes;
  static Lanes load(std::uint32_t* c, std::uint32_t r, const SuffixTable& table) {
    const LaneStart l(c + (r - 8), table.s, table.base);
    return {{c + (r - 8), r}, LaneVector::at(l, 0)};
  }
  void stepPrefix() { lanes.stepPrefix(); }
  void carry(std::uint32_t p, std::uint32_t x) { lanes.carry(laneOf(p), x); }
  void write(const Row* from) const { lanes.write(cL, from, 0); }
};
// Suffixes of 9 to 16 positions: rows of two words, widened to the last sixteen positions in
// two 32-byte stores (r >= 16). Where nearly every step is a carry a few positions deep
// (C(60, 50): five a step), a longer suffix leaves the prefix to carry far less often.
#include "engine/walk_table_lanes.h"
using Lanes16 = TwoLaneVectors<16>;
#include "engine/walk_table_loop.h"

template <class Visit>
std::uint64_t walkWideTableRanks(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                                 Visit& visit) {
  if (table.s > 8) return walkTableRanksWith<Lanes16>(comb, n, left, table, visit);
  return walkTableRanksWith<Lanes>(comb, n, left, table, visit);
}
}  // namespace avx2
KALVEX_END_TARGET

// Everything in this namespace is compiled for AVX-512 (its foundation), and runs only where the
// processor has it.
KALVEX_BEGIN_TARGET("avx512f")
namespace avx512 {
inline __m512i load16(const std::uint32_t* values) { return _mm512_loadu_si512(values); }

// avx2's rows of sixteen lanes in one 64-byte store: the prefix's lanes a mask, a carry a masked
// add. C(60, 50) from the middle (S = 13) in 0.80 to 0.86 of avx2's time.
struct Lanes16 : WideRowsOf<16> {
  __m512i values, step, ramp, index;
  __mmask16 prefix;
  static Lanes16 load(std::uint32_t* c, std::uint32_t r, const SuffixTable& table) {
    const LaneStartOf<16> l(c + (r - 16), table.s, table.base);
    const __m512i prefix = load16(l.prefix);
    return {{c + (r - 16), r}, load16(l.values), load16(l.step), load16(l.ramp), load16(l.index),
            _mm512_test_epi32_mask(prefix, prefix)};
  }
  void stepPrefix() { values = _mm512_add_epi32(values, step); }
  void carry(std::uint32_t p, std::uint32_t x) {
    const __mmask16 taken = prefix & _mm512_cmpgt_epi32_mask(index, _mm512_set1_epi32(laneOf(p) - 1));
    values = _mm512_mask_add_epi32(values, taken, _mm512_set1_epi32(static_cast<int>(x)), ramp);
  }
  void write(const Row* from) const {
    // The zeroing form: the plain one starts from an "undefined" vector that GCC 12 warns of.
    const __m512i lanes =
        _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    _mm512_storeu_si512(cL, _mm512_add_epi32(lanes, values));
  }
};
#include "engine/walk_table_loop.h"

// Suffixes of up to eight positions take avx2's one 32-byte store.
template <class Visit>
std::uint64_t walkWideTableRanks(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                                 Visit& visit) {
  if (table.s > 8) return walkTableRanksWith<Lanes16>(comb, n, left, table, visit);
  return avx2::walkTableRanksWith<avx2::Lanes>(comb, n, left, table, visit);
}
}  // namespace avx512
KALVEX_END_TARGET

#endif

}  // namespace kalvex::detail
