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
#include "combinatorics/walk_slice.h"
#include "engine/walk_table_wide.h"

namespace kalvex {

namespace detail {

// The scalar rows: S values a row, copied over the suffix.
template <std::uint32_t S>
struct ScalarRows {
  using Row = std::uint32_t;
  static constexpr std::size_t stride() { return S; }
  static const Row* rows(const SuffixTable& table) { return table.rows.data(); }
  static ScalarRows load(std::uint32_t* c, std::uint32_t r, const SuffixTable&) { return {c + (r - S)}; }
  void write(const Row* from) const { std::memcpy(suffix, from, S * sizeof(std::uint32_t)); }
  void stepPrefix() const {}
  void carry(std::uint32_t, std::uint32_t) const {}
  std::uint32_t* suffix;
};

#include "engine/walk_table_loop.h"

template <std::uint32_t S, class Visit>
std::uint64_t walkTableRanks(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                             Visit& visit) {
  return walkTableRanksWith<ScalarRows<S>>(comb, n, left, table, visit);
}

}  // namespace detail

// Visits `left` ranks from comb, comb's own first, with the table kernel, and returns how many
// were left unvisited (0 unless the last combination came first): the table kernel's
// counterpart of walkSuccessorRanks, for a table with s > 0. Afterwards comb holds the last
// visit.
template <class Visit>
std::uint64_t walkTableChunk(Combination& comb, std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                             Visit& visit) {
#if KALVEX_WIDE_TABLE
  if (table.path == TablePath::avx512) return detail::avx512::walkWideTableRanks(comb, n, left, table, visit);
  if (table.path == TablePath::avx2) return detail::avx2::walkWideTableRanks(comb, n, left, table, visit);
  if (table.path == TablePath::sse2) return detail::sse2::walkWideTableRanks(comb, n, left, table, visit);
#endif
  switch (table.s) {
    case 2: return detail::walkTableRanks<2>(comb, n, left, table, visit);
    case 3: return detail::walkTableRanks<3>(comb, n, left, table, visit);
    default: return detail::walkTableRanks<4>(comb, n, left, table, visit);
  }
}

// walkSlice with the table kernel: the same combinations, visits and final state, on the
// table's path (which the processor must run: see runsTablePath). A table with s = 0 (no
// suffix fits) walks with the successor.
template <class Visit>
void walkSliceByTable(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                      Combination& comb, const SuffixTable& table, Visit&& visit,
                      std::atomic<std::uint64_t>* progress = nullptr) {
  if (table.s == 0) {  // the run checked its slices once: no checks a chunk
    detail::walkSuccessorSlice(n, r, first, last, comb, visit, progress);
    return;
  }
  detail::walkSliceInChunks<detail::kCountdownChunk>(
      n, r, first, last, comb, visit,
      [&table, n](Combination& c, std::uint64_t ranks, auto& v) { return walkTableChunk(c, n, ranks, table, v); },
      progress);
}

}  // namespace kalvex
