#pragma once

// Within the combinatorics library: the small exact fractions of a walk's block of positions
// (products of word factors, up to 256 bits) and the one pass that applies one to a big number.
#include <gmp.h>

#include <bit>
#include <cstdint>

namespace kalvex::detail {

__extension__ typedef unsigned __int128 Wide;

// A natural number of up to four limbs, multiplied by words in place: the fractions of a block
// of positions.
struct SmallNatural {
  static constexpr int kLimbs = 4;
  std::uint64_t limb[kLimbs] = {};

  explicit SmallNatural(std::uint64_t v = 0) { limb[0] = v; }
  bool isZero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  bool isOne() const { return limb[0] == 1 && (limb[1] | limb[2] | limb[3]) == 0; }
  // The limbs up to the highest that is not zero.
  int limbs() const {
    int used = kLimbs;
    while (used > 0 && limb[used - 1] == 0) --used;
    return used;
  }
  // Times factor, the product below 2^(64 kUsed).
  template <int kUsed>
  [[gnu::always_inline]] void multiply(std::uint64_t factor) {
    Wide carry = 0;
#pragma GCC unroll 4
    for (int i = 0; i < kUsed; ++i) {
      carry += static_cast<Wide>(limb[i]) * factor;
      limb[i] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
  }
};

// A block's divisor q = odd × 2^twos, odd's inverse modulo 2^64 at hand: what a division by it
// needs, once a block.
struct BlockDivisor {
  std::uint64_t odd[SmallNatural::kLimbs] = {};
  int limbs = 0;  // of odd
  unsigned twos = 0;
  std::uint64_t inverse = 0;

  explicit BlockDivisor(const SmallNatural& q) {
    int low = 0;
    while (q.limb[low] == 0) ++low;
    const int shift = std::countr_zero(q.limb[low]);
    twos = 64u * static_cast<unsigned>(low) + static_cast<unsigned>(shift);
    for (int i = low; i < SmallNatural::kLimbs; ++i) {
      const std::uint64_t next = i + 1 < SmallNatural::kLimbs ? q.limb[i + 1] : 0;
      odd[i - low] = shift == 0 ? q.limb[i] : (q.limb[i] >> shift) | (next << (64 - shift));
    }
    limbs = SmallNatural::kLimbs;
    while (odd[limbs - 1] == 0) --limbs;
    // Newton's iteration from a guess right in 5 bits, each step doubling them.
    inverse = (3 * odd[0]) ^ 2;
    for (int i = 0; i < 4; ++i) inverse *= 2 - odd[0] * inverse;
  }
};

// out = a × m / q exactly (q divides a × m); out may be a.
void multiplyDivideExactly(mpz_ptr out, mpz_srcptr a, const SmallNatural& m, const BlockDivisor& q);

// z = m.
void setFromSmall(mpz_ptr z, const SmallNatural& m);

}  // namespace kalvex::detail
