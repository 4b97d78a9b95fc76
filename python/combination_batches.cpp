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

// Rows of V vectors, each the prefix's image OR its suffix's row of the table (`rows` rows of
// s values): V loads, ORs and stores a row, and a carry once per prefix. Writes k rows from
// comb's and leaves comb at the last one.
template <class T, std::uint32_t V>
void fillFromSuffixTable(T* __restrict__ out, std::uint64_t k, Combination& comb, const std::uint32_t n,
                         const std::uint32_t s, const __m128i* const table, const std::uint64_t rows,
                         const std::uint64_t* const tailStart) {
  constexpr std::uint32_t kLanes = 16 / sizeof(T);
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t p = r - s, top = n - r;
  __m128i prefix[V];
  loadImage<T, V>(prefix, c, p);
  // The row of comb's suffix: the last row less the suffix's reverse rank among the rows.
  std::uint64_t row = rows - 1;
  for (std::uint32_t j = 0; j < s; ++j) row -= smallBinomial(n - 1 - c[p + j], s - j, rows);
  for (;;) {
    const std::uint64_t run = std::min(rows - row, k);
    k -= run;
    const __m128i* from = table + row * V;
    for (const __m128i* const stop = from + run * V; from != stop; from += V, out += r) {
      for (std::uint32_t q = 0; q < V; ++q) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q, _mm_or_si128(prefix[q], _mm_loadu_si128(from + q)));
      }
    }
    row += run;
    if (k == 0) break;
    // The prefix's suffixes are done: carry into it (past the last combination there is none,
    // which k in range never reaches).
    if (p == 0 || !carryPrefix<T, V>(prefix, c, p, top)) break;
    row = tailStart[n - 1 - c[p - 1]];
  }
  // comb is the last row written: its suffix read back from the table.
  alignas(16) T last[V * kLanes];
  for (std::uint32_t q = 0; q < V; ++q) {
    _mm_store_si128(reinterpret_cast<__m128i*>(last) + q, _mm_loadu_si128(table + (row - 1) * V + q));
  }
  for (std::uint32_t j = 0; j < s; ++j) c[p + j] = last[p + j];
}

// Short rows packed back to back: the table holds its rows at a stride of the row's bytes
// (zeros in the prefix's lanes), so that one unaligned load of W bytes at a row holds that row
// and the K - 1 after it, K = W / rowBytes, and one OR with the prefix's image repeated K times
// makes K rows: a store of W bytes writes K rows. W is 16, 32 or 64, the widest the processor
// stores; the body is compiled into a function of that target.
template <unsigned W>
struct Bytes {
  typedef std::uint64_t type __attribute__((vector_size(W)));
};

template <class T, unsigned W>
[[gnu::always_inline]] inline void fillPackedBody(T* __restrict__ out, std::uint64_t k, Combination& comb,
                                                  const std::uint32_t n, const std::uint32_t s,
                                                  const std::uint8_t* const table, const std::uint64_t rows,
                                                  const std::uint64_t* const tailStart,
                                                  const std::uint8_t* const laneMasks) {
  using V = typename Bytes<W>::type;
  constexpr std::uint64_t kEveryLane = sizeof(T) == 1 ? 0x0101010101010101 : sizeof(T) == 2 ? 0x0001000100010001 : 0x0000000100000001;
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t p = r - s, top = n - r, rowBytes = r * sizeof(T), perStore = W / rowBytes;
  const std::uint64_t storeBytes = std::uint64_t{perStore} * rowBytes;
  // The prefix's image, repeated: element e of every row of a store.
  V prefix{}, mask;
  for (std::uint32_t e = 0; e < p; ++e) {
    std::memcpy(&mask, laneMasks + e * W, W);
    prefix |= mask & (kEveryLane * c[e]);
  }
  std::uint64_t row = rows - 1;
  for (std::uint32_t j = 0; j < s; ++j) row -= smallBinomial(n - 1 - c[p + j], s - j, rows);
  auto* bytes = reinterpret_cast<std::uint8_t*>(out);
  for (;;) {
    const std::uint64_t run = std::min(rows - row, k);
    k -= run;
    const std::uint8_t* from = table + row * rowBytes;
    std::uint8_t* to = bytes;
    for (std::uint8_t* const stop = bytes + run * rowBytes; to < stop; from += storeBytes, to += storeBytes) {
      V v;
      std::memcpy(&v, from, W);
      v |= prefix;
      std::memcpy(to, &v, W);
    }
    bytes += run * rowBytes;
    row += run;
    if (k == 0) break;
    // The prefix's suffixes are done: carry into it (past the last combination there is none,
    // which k in range never reaches), and set the image from the carried position on.
    std::uint32_t i = p;
    while (i > 0 && c[i - 1] == i - 1 + top) --i;
    if (i == 0) break;
    --i;
    const std::uint32_t raised = c[i] + 1;
    for (std::uint32_t e = i; e < p; ++e) {
      c[e] = raised + (e - i);
      std::memcpy(&mask, laneMasks + e * W, W);
      prefix = (prefix & ~mask) | (mask & (kEveryLane * c[e]));
    }
    row = tailStart[n - 1 - c[p - 1]];
  }
  // comb is the last row written: its suffix read back from the table.
  for (std::uint32_t j = 0; j < s; ++j) {
    T value;
    std::memcpy(&value, table + (row - 1) * rowBytes + (p + j) * sizeof(T), sizeof(T));
    c[p + j] = value;
  }
}

#define KALVEX_PACKED_FILL(W, TARGET)                                                                               \
  template <class T>                                                                                                 \
  [[gnu::target(TARGET)]] void fillPacked##W(T* out, std::uint64_t k, Combination& comb, std::uint32_t n,          \
                                              std::uint32_t s, const std::uint8_t* table, std::uint64_t rows,      \
                                              const std::uint64_t* tailStart, const std::uint8_t* laneMasks) {     \
    fillPackedBody<T, W>(out, k, comb, n, s, table, rows, tailStart, laneMasks);                                     \
  }
KALVEX_PACKED_FILL(16, "sse2")
KALVEX_PACKED_FILL(32, "avx2")
KALVEX_PACKED_FILL(64, "avx512f")
#undef KALVEX_PACKED_FILL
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
  tailStart_.resize(width + 1);
  for (std::uint32_t values = 0; values <= width; ++values) tailStart_[values] = rows - smallBinomial(values, s, rows);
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
      const std::uint64_t tableRows = tailStart_.front();  // the last C(0, s) = 0 rows begin at the end
      switch (packedStore_) {
        case 64: fillPacked64(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data(), laneMasks_.data()); break;
        case 32: fillPacked32(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data(), laneMasks_.data()); break;
        default: fillPacked16(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data(), laneMasks_.data()); break;
      }
    } else if (suffixLength_ != 0) {
      const auto* table = reinterpret_cast<const __m128i*>(suffixRows_.data());
      const std::uint64_t tableRows = suffixRows_.size() / (2 * vectorsOfRow(r_, sizeof(T)));
      switch (vectorsOfRow(r_, sizeof(T))) {
        case 1: fillFromSuffixTable<T, 1>(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data()); break;
        case 2: fillFromSuffixTable<T, 2>(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data()); break;
        default: fillFromSuffixTable<T, 4>(rows, k, comb_, n_, suffixLength_, table, tableRows, tailStart_.data()); break;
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
