#include "combinatorics/exact_division.h"

#include <algorithm>
#include <cstddef>

namespace kalvex::detail {

namespace {

// (high, low) = x × y + c + d, which cannot overflow two limbs.
[[gnu::always_inline]] inline std::uint64_t multiplyAdd(std::uint64_t x, std::uint64_t y, std::uint64_t c, std::uint64_t d,
                                                        std::uint64_t& high) {
#if defined(__x86_64__)
  // One mul: GCC takes a 128-bit product through the stack.
  std::uint64_t low;
  asm("mulq %3" : "=a"(low), "=d"(high) : "a"(x), "rm"(y) : "cc");
#else
  const Wide product = static_cast<Wide>(x) * y;
  std::uint64_t low = static_cast<std::uint64_t>(product);
  high = static_cast<std::uint64_t>(product >> 64);
#endif
  low += c;
  high += low < c;
  low += d;
  high += low < d;
  return low;
}

// out = a × m / odd, exactly, K limbs of m and odd taken (the rest zero), `limbs` of the
// quotient: one pass from the lowest limb, making each limb of the product and at once the
// quotient's limb of the same place (Hensel's division: the quotient limb that clears it, times
// the inverse of odd's lowest limb). What is still to be taken off the limbs above is below
// odd, K limbs in registers, as what the product carries is. out may be a.
template <int K>
void multiplyDivideUsing(std::uint64_t* out, const std::uint64_t* a, std::size_t aLimbs, const std::uint64_t* m,
                         const std::uint64_t* odd, std::uint64_t inverse, std::size_t limbs) {
  std::uint64_t carried[K] = {}, owed[K] = {};
  for (std::size_t i = 0; i < limbs; ++i) {
    const std::uint64_t ai = i < aLimbs ? a[i] : 0;
    std::uint64_t high = 0;
    const std::uint64_t w = multiplyAdd(ai, m[0], carried[0], 0, high);
#pragma GCC unroll 4
    for (int j = 1; j < K; ++j) carried[j - 1] = multiplyAdd(ai, m[j], carried[j], high, high);
    carried[K - 1] = high;
    const std::uint64_t q = (w - owed[0]) * inverse;
    out[i] = q;
    multiplyAdd(q, odd[0], owed[0], 0, high);  // its low limb is w
#pragma GCC unroll 4
    for (int j = 1; j < K; ++j) owed[j - 1] = multiplyAdd(q, odd[j], owed[j], high, high);
    owed[K - 1] = high;
  }
}

}  // namespace

// out = a × m / q exactly (q divides a × m); out may be a.
void multiplyDivideExactly(mpz_ptr out, mpz_srcptr a, const SmallNatural& m, const BlockDivisor& q) {
  static_assert(GMP_NUMB_BITS == 64, "a limb is 64 bits");
  const std::size_t aLimbs = mpz_size(a);
  const int mLimbs = m.limbs();
  if (aLimbs == 0 || mLimbs == 0) {
    mpz_set_ui(out, 0);
    return;
  }
  // a × m / odd < 2^(64 (aLimbs + mLimbs)) / 2^(64 (q.limbs - 1)).
  const std::size_t limbs = aLimbs + static_cast<std::size_t>(mLimbs) - static_cast<std::size_t>(q.limbs) + 1;
  const auto* from = reinterpret_cast<const std::uint64_t*>(mpz_limbs_read(a));
  std::uint64_t* to = nullptr;
  if (out == a) {
    to = reinterpret_cast<std::uint64_t*>(mpz_limbs_modify(out, static_cast<mp_size_t>(std::max(limbs, aLimbs))));
    from = to;
  } else {
    to = reinterpret_cast<std::uint64_t*>(mpz_limbs_write(out, static_cast<mp_size_t>(limbs)));
  }
  switch (std::max(mLimbs, q.limbs)) {
    case 1: multiplyDivideUsing<1>(to, from, aLimbs, m.limb, q.odd, q.inverse, limbs); break;
    case 2: multiplyDivideUsing<2>(to, from, aLimbs, m.limb, q.odd, q.inverse, limbs); break;
    case 3: multiplyDivideUsing<3>(to, from, aLimbs, m.limb, q.odd, q.inverse, limbs); break;
    default: multiplyDivideUsing<4>(to, from, aLimbs, m.limb, q.odd, q.inverse, limbs); break;
  }
  // The twos: whole limbs, then bits.
  std::size_t size = limbs;
  const std::size_t low = q.twos / 64;
  if (low != 0) {
    size = low < size ? size - low : 0;
    for (std::size_t i = 0; i < size; ++i) to[i] = to[i + low];
  }
  if (size != 0 && q.twos % 64 != 0) mpn_rshift(reinterpret_cast<mp_ptr>(to), reinterpret_cast<mp_srcptr>(to), static_cast<mp_size_t>(size), q.twos % 64);
  while (size > 0 && to[size - 1] == 0) --size;
  mpz_limbs_finish(out, static_cast<mp_size_t>(size));
}

// z = m.
void setFromSmall(mpz_ptr z, const SmallNatural& m) {
  mp_limb_t* out = mpz_limbs_write(z, SmallNatural::kLimbs);
  for (int i = 0; i < SmallNatural::kLimbs; ++i) out[i] = m.limb[i];
  mpz_limbs_finish(z, m.limbs());
}

}  // namespace kalvex::detail
