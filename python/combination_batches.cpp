#include "python/combination_batches.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"
#include "combinatorics/walk_slice.h"
#include "engine/suffix_table.h"
#include "engine/target_region.h"

namespace kalvex {

namespace {

// Copies H values of a combination into a row of T (H a power of two), every value below
// 2^(8 sizeof T). SSE2 narrows them: signed saturating packs, exact for bytes (the values are
// below 256) and, with the values moved down by 2^15 and back, for 16-bit ones. A row of bytes
// may alias anything, so a plain loop would store value by value and reload between.
template <class T, std::uint32_t H>
[[gnu::always_inline]] inline void copyValues(T* out, const std::uint32_t* c) {
#if defined(__SSE2__)
  auto load = [c](std::uint32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)); };
  if constexpr (sizeof(T) == 1 && H >= 16) {
    for (std::uint32_t i = 0; i < H; i += 16) {
      const __m128i low = _mm_packs_epi32(load(i), load(i + 4)), high = _mm_packs_epi32(load(i + 8), load(i + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    return;
  } else if constexpr (sizeof(T) == 1 && H >= 4) {
    const __m128i words = _mm_packs_epi32(load(0), H == 8 ? load(4) : load(0));
    const __m128i bytes = _mm_packus_epi16(words, words);
    if constexpr (H == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    } else {
      const int four = _mm_cvtsi128_si32(bytes);
      std::memcpy(out, &four, 4);
    }
    return;
  } else if constexpr (sizeof(T) == 2 && H >= 4) {
    const __m128i down = _mm_set1_epi32(0x8000), back = _mm_set1_epi16(static_cast<short>(0x8000));
    auto narrow = [&](std::uint32_t i, std::uint32_t j) {
      return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(load(i), down), _mm_sub_epi32(load(j), down)), back);
    };
    if constexpr (H == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), narrow(0, 0));
    } else {
      for (std::uint32_t i = 0; i < H; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), narrow(i, i + 4));
    }
    return;
  }
#endif
  if constexpr (sizeof(T) == sizeof(std::uint32_t)) {
    std::memcpy(out, c, H * sizeof(T));
  } else {
    T values[H];
    for (std::uint32_t j = 0; j < H; ++j) values[j] = static_cast<T>(c[j]);
    std::memcpy(out, values, sizeof values);
  }
}

// Writes each visit as the next row of r values, r in H + 2 .. 2H + 1 (H a power of two up to
// 32): the first H values and the H before the last two, which overlap, by vectors, and the
// last two one by one. The kernel has just stored those two, and a vector load that spans a
// store still in flight waits for it to reach the cache. The rows alias nothing the visitor
// holds (a row of bytes could alias anything, and each store would reload out and r).
template <class T, std::uint32_t H>
struct RowCopy {
  T* out;
  std::uint32_t r;
  [[gnu::always_inline]] void operator()(const std::uint32_t* c) __restrict__ {
    T* __restrict__ const row = out;
    copyValues<T, H>(row, c);
    copyValues<T, H>(row + (r - 2 - H), c + (r - 2 - H));
    row[r - 2] = static_cast<T>(c[r - 2]);
    row[r - 1] = static_cast<T>(c[r - 1]);
    out = row + r;
  }
};

// Any r: a plain loop.
template <class T>
struct LongRowCopy {
  T* out;
  std::uint32_t r;
  void operator()(const std::uint32_t* c) __restrict__ {
    T* __restrict__ const row = out;
    for (std::uint32_t j = 0; j < r; ++j) row[j] = static_cast<T>(c[j]);
    out = row + r;
  }
};

#if defined(__SSE2__)
// Every lane of a vector set to v.
template <class T>
__m128i broadcast(std::uint32_t v) {
  if constexpr (sizeof(T) == 1) return _mm_set1_epi8(static_cast<char>(v));
  if constexpr (sizeof(T) == 2) return _mm_set1_epi16(static_cast<short>(v));
  return _mm_set1_epi32(static_cast<int>(v));
}

// The mask of lane `lane` of a vector of T: 16 bytes from a window of zeros around the ones of
// one lane.
template <class T>
struct LaneWindow {
  alignas(16) static constexpr std::uint8_t bytes[32 + sizeof(T)] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, sizeof(T) > 1 ? 0xFF : 0, sizeof(T) > 2 ? 0xFF : 0,
      sizeof(T) > 2 ? 0xFF : 0};
};

template <class T>
__m128i laneMask(std::uint32_t lane) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(LaneWindow<T>::bytes + 16 - lane * sizeof(T)));
}

// Sets element e of a row image of V vectors to v, in registers: a value stored to memory and
// loaded back as part of a vector waits for the store to reach the cache.
template <class T, std::uint32_t V>
[[gnu::always_inline]] inline void setElement(__m128i (&row)[V], std::uint32_t e, std::uint32_t v) {
  constexpr std::uint32_t kLanes = 16 / sizeof(T);
  const __m128i mask = laneMask<T>(e % kLanes);
  __m128i& part = row[e / kLanes];
  part = _mm_or_si128(_mm_andnot_si128(mask, part), _mm_and_si128(mask, broadcast<T>(v)));
}

// The image of a row whose first p elements are comb's and the rest zero, in V registers.
template <class T, std::uint32_t V>
void loadImage(__m128i (&row)[V], const std::uint32_t* c, std::uint32_t p) {
  alignas(16) T image[V * 16 / sizeof(T)] = {};
  for (std::uint32_t i = 0; i < p; ++i) image[i] = static_cast<T>(c[i]);
  for (std::uint32_t q = 0; q < V; ++q) row[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(image) + q);
}

// Carries into positions 0 .. p - 1 of c (position i's maximum i + top) and sets the image's
// elements from the carried position on; false, touching nothing, when they were all at their
// maxima. Requires p >= 1.
template <class T, std::uint32_t V>
bool carryPrefix(__m128i (&row)[V], std::uint32_t* c, std::uint32_t p, std::uint32_t top) {
  std::uint32_t i = p;
  while (i > 0 && c[i - 1] == i - 1 + top) --i;
  if (i == 0) return false;
  --i;
  const std::uint32_t raised = c[i] + 1;
  for (std::uint32_t j = i; j < p; ++j) {
    c[j] = raised + (j - i);
    setElement<T, V>(row, j, c[j]);
  }
  return true;
}

// The rows of a batch by triangles, for rows of at most V vectors of 16 bytes: within a
// triangle every row is the prefix (positions 0 .. r - 3), then v, then x. The row's image, all
// but x, lives in V registers; a row is V stores of it and one store of x, and the image
// changes once per v and, after a carry, from the carried position on. Writes `k` rows from
// comb's (k at most the ranks from there to the last), each vector store reaching at most
// 16 V - r sizeof(T) elements past its row; leaves comb at the last row written.
template <class T, std::uint32_t V>
void fillByTriangles(T* __restrict__ out, std::uint64_t k, Combination& comb, const std::uint32_t n) {
  constexpr std::uint32_t kLanes = 16 / sizeof(T);
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t p = r - 2;    // the prefix's length; v at p, x at p + 1
  const std::uint32_t top = n - r;  // position i's maximum is i + top
  __m128i row[V];
  loadImage<T, V>(row, c, p);
  const __m128i vMask = laneMask<T>(p % kLanes);
  __m128i& vPart = row[p / kLanes];
  std::uint32_t v = c[p], x = c[p + 1];
  for (;;) {
    vPart = _mm_or_si128(_mm_andnot_si128(vMask, vPart), _mm_and_si128(vMask, broadcast<T>(v)));
    const std::uint64_t run = std::min<std::uint64_t>(n - x, k);
    k -= run;
    for (std::uint64_t j = 0; j < run; ++j, ++x, out += r) {
      for (std::uint32_t q = 0; q < V; ++q) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q, row[q]);
      out[p + 1] = static_cast<T>(x);
    }
    if (k == 0) {
      c[p] = v;
      c[p + 1] = x - 1;
      return;
    }
    if (++v < n - 1) {  // the row of v is done: the next one
      x = v + 1;
      continue;
    }
    // The triangle is done: carry into the prefix, and set the image from the carry on (past
    // the last combination there is none, which k in range never reaches).
    if (p == 0 || !carryPrefix<T, V>(row, c, p, top)) return;
    v = c[p - 1] + 1;
    x = v + 1;
  }
}

// The most a table of suffixes may take (so that it stays in the processor's second-level
// cache), and how many times over a slice must walk it to pay for building it.
constexpr std::uint64_t kSuffixTableBytes = 256 * 1024;
constexpr std::uint64_t kWalksPerTable = 4;

// C(m, k) for the small counts of a table, or more than `cap` (below 2^60) when it exceeds it.
std::uint64_t smallBinomial(std::uint64_t m, std::uint32_t k, std::uint64_t cap) {
  if (k > m) return 0;
  std::uint64_t value = 1;
  for (std::uint32_t i = 1; i <= k; ++i) {
    // value * (m - k + i) / i stays exact: it is C(m - k + i, i); past 2^64 it is past the cap.
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(value, m - k + i, &product) || product / i > cap) return cap + 1;
    value = product / i;
  }
  return value;
}

// The 16-byte vectors a row of r values of valueBytes bytes takes in a table or an image.
std::uint32_t vectorsOfRow(std::uint32_t r, std::uint32_t valueBytes) {
  const std::uint32_t bytes = r * valueBytes;
  return bytes <= 16 ? 1 : bytes <= 32 ? 2 : 4;
}

// The table kernel's walk for the batches (engine/walk_table_loop.h): the rows it writes are its
// visits, so it visits nothing besides.
namespace table {
using detail::CarriedPivot;
using detail::visitCombination;

struct RowsAreTheVisits {
  void operator()(const std::uint32_t*) const {}
};

// Lane by lane a + b, lanes of T.
template <class T>
__m128i addLanes(__m128i a, __m128i b) {
  if constexpr (sizeof(T) == 1) return _mm_add_epi8(a, b);
  if constexpr (sizeof(T) == 2) return _mm_add_epi16(a, b);
  return _mm_add_epi32(a, b);
}

// Every x86-64 runs these: rows of V vectors, and rows packed into 16-byte stores.
namespace sse2 {
#include "engine/walk_table_loop.h"

// Rows longer than one store: V vectors a row, each the prefix's image OR the suffix's row of
// the table (rows of V vectors, zeros in the prefix's lanes): V loads, ORs and stores a row.
template <class T, std::uint32_t V>
struct ImageOrRows {
  using Row = __m128i;
  static constexpr bool kRowEachVisit = true;
  const __m128i* table;
  T* out;
  std::uint32_t r, k;  // k: the prefix's length
  __m128i prefix[V], step[V];

  static ImageOrRows at(T* out, const std::uint32_t* c, std::uint32_t r, std::uint32_t s, const __m128i* table) {
    ImageOrRows rows{table, out, r, r - s, {}, {}};
    loadImage<T, V>(rows.prefix, c, rows.k);
    for (std::uint32_t q = 0; q < V; ++q) rows.step[q] = _mm_setzero_si128();
    if (rows.k != 0) setElement<T, V>(rows.step, rows.k - 1, 1);
    return rows;
  }
  static constexpr std::size_t stride() { return V; }
  const Row* rows(const SuffixTable&) const { return table; }
  void write(const Row* from) {
    for (std::uint32_t q = 0; q < V; ++q) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q, _mm_or_si128(prefix[q], _mm_loadu_si128(from + q)));
    }
    out += r;
  }
  void stepPrefix() {
    for (std::uint32_t q = 0; q < V; ++q) prefix[q] = addLanes<T>(prefix[q], step[q]);
  }
  void carry(std::uint32_t p, std::uint32_t x) {
    for (std::uint32_t e = p; e < k; ++e) setElement<T, V>(prefix, e, x - (k - 1 - e));
  }
  void finish(const Row* last, std::uint32_t* c) const {
    alignas(16) T values[V * 16 / sizeof(T)];
    for (std::uint32_t q = 0; q < V; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(values) + q, _mm_loadu_si128(last + q));
    for (std::uint32_t j = k; j < r; ++j) c[j] = values[j];
  }
};

// Writes k rows from comb's (k at most the ranks from there to the last) and leaves comb at the
// last one.
template <class T, std::uint32_t V>
void fillFromSuffixTable(T* out, std::uint64_t k, Combination& comb, std::uint32_t n, const SuffixTable& shape,
                         const __m128i* table) {
  RowsAreTheVisits visit;
  const auto r = static_cast<std::uint32_t>(comb.size());
  walkTableRows(ImageOrRows<T, V>::at(out, comb.data(), r, shape.s, table), comb, n, k, shape, visit);
}

constexpr unsigned kStoreBytes = 16;
#include "python/packed_rows.h"
}  // namespace sse2

KALVEX_BEGIN_TARGET("avx2")
namespace avx2 {
#include "engine/walk_table_loop.h"
constexpr unsigned kStoreBytes = 32;
#include "python/packed_rows.h"
}  // namespace avx2
KALVEX_END_TARGET
KALVEX_BEGIN_TARGET("avx512f")
namespace avx512 {
#include "engine/walk_table_loop.h"
constexpr unsigned kStoreBytes = 64;
#include "python/packed_rows.h"
}  // namespace avx512
KALVEX_END_TARGET
}  // namespace table
#endif

}  // namespace

namespace {
std::atomic<std::uint32_t> storeLimit{0};
}  // namespace

std::uint32_t CombinationBatches::widestStore() {
#if defined(__SSE2__)
  const std::uint32_t widest = __builtin_cpu_supports("avx512f") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 16;
  const std::uint32_t limit = storeLimit.load(std::memory_order_relaxed);
  return limit == 0 ? widest : std::min(widest, std::max(limit, 16u));
#else
  return 0;
#endif
}

void CombinationBatches::limitStores(std::uint32_t bytes) { storeLimit.store(bytes, std::memory_order_relaxed); }

std::uint32_t CombinationBatches::spareRows(std::uint32_t r, std::uint32_t valueBytes) {
  // A store of at most 64 bytes begins in the last row.
  const std::uint32_t rowBytes = r * valueBytes;
  if (r < 2 || rowBytes > 64) return 0;
  return (64 - rowBytes + rowBytes - 1) / rowBytes;
}

CombinationBatches::CombinationBatches(std::uint32_t n, std::uint32_t r, const BigInteger& first,
                                       const BigInteger& last)
    : n_(n), r_(r), next_(first), left_(last - first), comb_(r, 0) {
#if defined(__SSE2__)
  const std::uint32_t rowBytes = r * valueBytesFor(n);
  if (r < 2 || rowBytes > 64) return;
  const std::uint64_t ranks = left_.isInline() ? left_.toUint64() : ~std::uint64_t{0};
  const std::uint32_t widest = widestStore();
  const std::uint64_t mostRows =
      rowBytes <= widest ? kSuffixTableBytes / rowBytes : kSuffixTableBytes / (16 * vectorsOfRow(r, valueBytesFor(n)));
  // The longest suffix whose table is small enough, and walked often enough to pay.
  for (std::uint32_t s = std::min(r, 8u); s >= 2; --s) {
    const std::uint64_t rows = smallBinomial(std::uint64_t{n} - r + s, s, mostRows);
    if (rows <= mostRows) {
      if (rows * kWalksPerTable <= ranks) {
        suffixLength_ = s;
        if (rowBytes <= widest) packedStore_ = widest;
      }
      return;
    }
  }
#endif
}

void CombinationBatches::buildSuffixTable() {
  const std::uint32_t s = suffixLength_, p = r_ - s, width = n_ - p, base = n_ - width;
  const std::uint32_t valueBytes = valueBytesFor(n_), rowBytes = r_ * valueBytes;
  // A row's stride, and the words of the table: its rows and a store's reach past the last.
  const std::uint32_t stride = packedStore_ != 0 ? rowBytes : 16 * vectorsOfRow(r_, valueBytes);
  const std::uint64_t rows = smallBinomial(width, s, kSuffixTableBytes);
  suffixRows_.assign((rows * stride + packedStore_ + 7) / 8, 0);
  // Every s-element combination of the width values, in order, each value less the base.
  Combination suffix(s, 0);
  combinationAtIndex(width, s, suffix, BigInteger{0u});
  const CombinationBounds bounds = makeCombinationBounds(width, s);
  auto* bytes = reinterpret_cast<std::uint8_t*>(suffixRows_.data()) + p * valueBytes;
  for (std::uint64_t row = 0; row < rows; ++row, bytes += stride) {
    for (std::uint32_t j = 0; j < s; ++j) {
      const std::uint32_t value = base + suffix[j];
      std::memcpy(bytes + j * valueBytes, &value, valueBytes);  // the low bytes: x86 is little-endian
    }
    if (!nextCombination(suffix, bounds)) break;
  }
  shape_ = suffixTableShape(n_, r_, s);
  if (packedStore_ != 0) {
    laneMasks_.assign(std::size_t{p} * packedStore_, 0);
    for (std::uint32_t e = 0; e < p; ++e) {
      for (std::uint32_t at = e * valueBytes; at + valueBytes <= packedStore_; at += rowBytes) {
        std::memset(&laneMasks_[std::size_t{e} * packedStore_ + at], 0xFF, valueBytes);
      }
    }
  }
}

template <class T>
std::uint64_t CombinationBatches::fill(T* rows, std::uint64_t most) {
  const std::uint64_t k = left_.isInline() ? std::min(most, left_.toUint64()) : most;
  if (k == 0) return 0;
  if (r_ > 0) {
    if (started_) {
      nextCombination(comb_, makeCombinationBounds(n_, r_));
    } else {
      combinationAtIndex(n_, r_, comb_, next_);
      started_ = true;
    }
#if defined(__SSE2__)
    const std::uint32_t rowBytes = r_ * sizeof(T);
    if (suffixLength_ != 0 && suffixRows_.empty()) buildSuffixTable();
    if (packedStore_ != 0) {
      const auto* table = reinterpret_cast<const std::uint8_t*>(suffixRows_.data());
      switch (packedStore_) {
        case 64: table::avx512::fillPacked(rows, k, comb_, n_, shape_, table, laneMasks_.data()); break;
        case 32: table::avx2::fillPacked(rows, k, comb_, n_, shape_, table, laneMasks_.data()); break;
        default: table::sse2::fillPacked(rows, k, comb_, n_, shape_, table, laneMasks_.data()); break;
      }
    } else if (suffixLength_ != 0) {
      const auto* table = reinterpret_cast<const __m128i*>(suffixRows_.data());
      switch (vectorsOfRow(r_, sizeof(T))) {
        case 1: table::sse2::fillFromSuffixTable<T, 1>(rows, k, comb_, n_, shape_, table); break;
        case 2: table::sse2::fillFromSuffixTable<T, 2>(rows, k, comb_, n_, shape_, table); break;
        default: table::sse2::fillFromSuffixTable<T, 4>(rows, k, comb_, n_, shape_, table); break;
      }
    } else if (r_ >= 2 && rowBytes <= 16) {
      fillByTriangles<T, 1>(rows, k, comb_, n_);
    } else if (r_ >= 2 && rowBytes <= 32) {
      fillByTriangles<T, 2>(rows, k, comb_, n_);
    } else if (r_ >= 2 && rowBytes <= 64) {
      fillByTriangles<T, 4>(rows, k, comb_, n_);
    } else
#endif
    {
      // Longer rows, and a single position: the successor, each visit copied.
      auto walk = [&](auto visit) { detail::walkSuccessorRanks(comb_, n_, k, visit); };
      switch (r_ < 3 ? 0 : r_ > 65 ? 64 : std::bit_floor(r_ - 2)) {
        case 1: walk(RowCopy<T, 1>{rows, r_}); break;
        case 2: walk(RowCopy<T, 2>{rows, r_}); break;
        case 4: walk(RowCopy<T, 4>{rows, r_}); break;
        case 8: walk(RowCopy<T, 8>{rows, r_}); break;
        case 16: walk(RowCopy<T, 16>{rows, r_}); break;
        case 32: walk(RowCopy<T, 32>{rows, r_}); break;
        default: walk(LongRowCopy<T>{rows, r_}); break;
      }
    }
  }
  next_ += BigInteger(k);
  left_ -= BigInteger(k);
  return k;
}

template std::uint64_t CombinationBatches::fill(std::uint8_t*, std::uint64_t);
template std::uint64_t CombinationBatches::fill(std::uint16_t*, std::uint64_t);
template std::uint64_t CombinationBatches::fill(std::uint32_t*, std::uint64_t);

}  // namespace kalvex
