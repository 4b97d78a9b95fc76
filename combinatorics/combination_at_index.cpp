#include "combinatorics/combination_at_index.h"

#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bigint/precondition_error.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/internal/unranking_hooks.h"
#include "combinatorics/log_gamma.h"

namespace kalvex {

namespace {

// Below this many candidates left to skip, stepping the binomial one candidate at a time
// (one multiplication and one exact division by a word) is cheaper than forming it anew.
constexpr std::uint32_t kSteps = 64;
// With approximations of the big numbers (see PositionBlock), where a step costs no pass over
// them, a position steps on when the answer is estimated within about as many steps as take
// the time of one exact binomial of its size: one step for each kBitsAStep bits of it, and at
// least kApproximateSteps. Measured: an exact C(10^9, 247480), 3.3 million bits, 55 ms against
// about 1.7 microseconds a step (folding two words into the waiting fractions, and their share
// of the exact updates); C(10^8, 20000), 275,000 bits, 0.9 ms against 0.4 microseconds.
constexpr std::uint32_t kApproximateSteps = 1024;
constexpr std::size_t kBitsAStep = 128;

// ln C(x, k) for real x >= k >= 1, roughly (a threshold's worth). A sum of logarithms for
// small k keeps the precision that log-gamma loses to cancellation when x is large.
double logBinomial(double x, std::uint32_t k) {
  if (k <= 64) {
    double sum = 0;
    for (std::uint32_t i = 0; i < k; ++i) sum += std::log((x - i) / (k - i));
    return sum;
  }
  return logGamma(x + 1) - logGamma(k + 1.0) - logGamma(x - k + 1);
}

// ln Γ(a) − ln Γ(b) = ln((a − 1)(a − 2) … b) for a >= b >= 1, to about 10^-16 of the result
// whatever the size of the gammas (near 9 × 10^10 at a = 2^32, where their difference across a
// few thousand steps is a few times 10^4): Stirling's series, with the difference of its leading
// terms taken in closed form, (a − ½) ln a − (b − ½) ln b = (a − b) ln a − (b − ½) ln(b / a).
double logGammaDifference(double a, double b) {
  constexpr double kFrom = 16;  // the series' first omitted term is below 10^-14 from here on
  if (b < kFrom) {
    const double tail = logGamma(std::fmin(a, kFrom)) - logGamma(b);
    return a <= kFrom ? tail : tail + logGammaDifference(a, kFrom);
  }
  auto series = [](double z) {
    const double w = 1 / (z * z);
    return (1.0 / 12 - w * (1.0 / 360 - w * (1.0 / 1260 - w / 1680))) / z;
  };
  const double d = a - b;
  return d * std::log(a) - (b - 0.5) * std::log1p(-d / a) - d + series(a) - series(b);
}

// ln(C(y, k) / C(hi, k)) for k <= y <= hi.
double logBinomialRatio(std::uint64_t y, std::uint64_t hi, std::uint32_t k) {
  const double yd = static_cast<double>(y), hd = static_cast<double>(hi);
  // C(y, k) = Γ(y + 1) / (k! Γ(y − k + 1)).
  return logGammaDifference(hd - k + 1, yd - k + 1) - logGammaDifference(hd + 1, yd + 1);
}

// ln(a / b) for a, b > 0 from their leading bits; minus infinity for a <= 0.
double logRatioOf(mpz_srcptr a, mpz_srcptr b) {
  if (mpz_sgn(a) <= 0) return -HUGE_VAL;
  long aExponent = 0, bExponent = 0;
  const double am = mpz_get_d_2exp(&aExponent, a), bm = mpz_get_d_2exp(&bExponent, b);
  return std::log(am / bm) + static_cast<double>(aExponent - bExponent) * std::log(2.0);
}

// The largest y in lo .. hi − 1 that the floating-point logarithms put at C(y, k) <= target,
// where goal = ln(target / C(hi, k)) < 0: ln(C(y, k) / C(hi, k)) computed without the gammas'
// own size. Near 2^32 consecutive binomials differ by about k / y (a few 10^-5), far more than
// the error, so this is the answer itself but within some 10^-6 of a boundary.
std::uint64_t estimateLargestBelow(double goal, std::uint32_t k, std::uint64_t lo, std::uint64_t hi) {
  // C(y, k) is 0 below k.
  std::uint64_t below = std::max<std::uint64_t>(lo, k), above = hi;
  if (below >= above || logBinomialRatio(below, hi, k) > goal) return lo;
  while (above - below > 1) {
    const std::uint64_t mid = below + (above - below) / 2;
    (logBinomialRatio(mid, hi, k) <= goal ? below : above) = mid;
  }
  return below;
}

// For tests: added to every estimate of searchLargest, to walk its paths for a wrong one.
std::atomic<std::int64_t> estimateOffset{0};

// The largest x in lo .. hi with C(x, k) <= target, where C(lo, k) <= target < C(hi, k), and
// binomial holds C(hi, k); leaves C(x, k) in binomial. From an estimate that is almost always
// the answer (estimateLargestBelow), one exact binomial there and one word step to the next
// confirm it; otherwise the bracket around it grows by doubling steps and is halved, each probe
// one exact binomial.

std::uint32_t searchLargest(mpz_srcptr target, std::uint32_t k, std::uint64_t lo, std::uint64_t hi, mpz_ptr binomial) {
  const std::uint64_t guess =
      estimateLargestBelow(logRatioOf(target, binomial), k, lo, hi) +
      static_cast<std::uint64_t>(estimateOffset.load(std::memory_order_relaxed));
  TempMpz probe;
  bool loKnown = false;  // whether binomial holds C(lo, k)
  auto fits = [&](std::uint64_t x) {
    binomialOf(probe.z, x, k);
    return mpz_cmp(probe.z, target) <= 0;
  };
  auto take = [&](std::uint64_t x) {
    lo = x;
    mpz_swap(binomial, probe.z);
    loKnown = true;
  };
  if (guess > lo && guess < hi) {
    if (fits(guess)) {
      take(guess);
      // C(guess + 1, k) = C(guess, k) (guess + 1) / (guess + 1 − k): one pass, no new binomial.
      // Both factors are below 2^32 (hi < 2^32, guess >= k).
      mpz_mul_ui(probe.z, binomial, static_cast<unsigned long>(guess + 1));
      mpz_divexact_ui(probe.z, probe.z, static_cast<unsigned long>(guess + 1 - k));
      if (mpz_cmp(probe.z, target) > 0) return static_cast<std::uint32_t>(guess);
      take(guess + 1);  // below hi, whose binomial is above target
      for (std::uint64_t step = 1; step < hi - lo; step *= 2) {
        if (!fits(lo + step)) {
          hi = lo + step;
          break;
        }
        take(lo + step);
      }
    } else {
      hi = guess;
      for (std::uint64_t step = 1; step < hi - lo; step *= 2) {
        if (fits(hi - step)) {
          take(hi - step);
          break;
        }
        hi -= step;
      }
    }
  }
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      take(mid);
    } else {
      hi = mid;
    }
  }
  if (!loKnown) binomialOf(binomial, lo, k);
  return static_cast<std::uint32_t>(lo);
}

// Whether C(n, r) >= 2^200, first by bounds that need no logarithm: with k = min(r, n - r),
// C(n, r) >= 2^k (n >= 2k) and C(n, r) <= n^k.
bool countHasOver200Bits(std::uint32_t n, std::uint32_t r) {
  const std::uint32_t k = std::min(r, n - r);
  if (k >= 200) return true;
  if (std::uint64_t{k} * static_cast<std::uint64_t>(std::bit_width(n)) <= 200) return false;
  return logGamma(n + 1.0) - logGamma(r + 1.0) - logGamma(n - r + 1.0) > 200 * std::log(2.0);
}

// For a rank small beside the count: the positions from the left, each taking its smallest
// value while that value's count of completions C(n - 1 - c, k - 1) is far beyond the rank,
// which a logarithm tells without forming it. Returns the first position left undecided (r
// when none is), with c its smallest value: from there on the counts have at most about 100
// bits, and the positions left are a small unranking of their own.
std::uint32_t unrankSmall(std::uint32_t n, std::uint32_t r, Combination& comb, std::uint64_t rank, std::uint32_t& c) {
  c = 0;
  for (std::uint32_t i = 0; i < r; ++i, ++c) {
    const std::uint32_t j = r - 1 - i;  // positions after this one
    // Over 70 bits: far beyond any 64-bit rank, whatever the logarithm's last digits.
    if (rank != 0 && (j == 0 || logBinomial(n - 1 - c, j) <= 70 * std::log(2.0))) return i;
    comb[i] = c;
  }
  return r;
}

// z's value as mantissa × 2^exponent, mantissa in [0.5, 1) (0 for zero), truncated to its
// top 64 bits: what mpz_get_d_2exp gives, within an ulp, without its general rounding.
double estimateOf(mpz_srcptr z, long& exponent) {
  const std::size_t size = mpz_size(z);
  if (size == 0) {
    exponent = 0;
    return 0;
  }
  const mp_limb_t top = mpz_getlimbn(z, size - 1);
  const int lead = std::countl_zero(static_cast<std::uint64_t>(top));
  std::uint64_t bits = static_cast<std::uint64_t>(top) << lead;
  if (lead != 0 && size > 1) bits |= static_cast<std::uint64_t>(mpz_getlimbn(z, size - 2)) >> (64 - lead);
  exponent = static_cast<long>(size * 64 - lead);
  return static_cast<double>(bits) * 0x1p-64;
}

// 2^e for |e| <= 1022.
double powerOfTwo(long e) { return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52); }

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

// From counts of this many bits on, the walk keeps approximations of this many bits of its big
// numbers between exact updates (see PositionBlock).
std::atomic<std::uint64_t> approximateFromBits{std::uint64_t{1} << 17}, approximationBits{8192};

// The walk's exact state, C(x, k) and what is left of the reverse rank, advanced by positions in
// blocks: within a block the binomial is binomial × p / q and the binomials taken from what is
// left sum to binomial × s / q, p, q and s exact integers of up to 256 bits that word factors
// multiply (q divides binomial × p and binomial × s, each being a sum of binomials times q);
// the comparisons compare p / q + s / q with left / binomial in floating point, exactly only
// when they are too close to tell. The big numbers change once a block: two passes that each
// multiply and divide exactly, and a subtraction, where stepping each position would take a
// multiplication and an exact division per step.
//
// In a count of many limbs the block's end is itself put off: the exact update waits, as
// fractions P / Q and S / Q of any size (binomial × P / Q, left − binomial × S / Q), made of the
// blocks' p, q and s by products of balanced sizes, no division (see Run), up to about the
// count's own size; meanwhile the walk goes on with
// approximations of the binomial and of what is left, their top bits (8,192) at one
// scale 2^e, with bounds on their errors in units of 2^e (a block's floor division adds at
// most one; p / q <= 1, and s / q at most the block's takes). A comparison they decide is
// exact; one they cannot, or a binomial whose approximation has lost its precision (after
// those bits less a margin of the walk), waits for the exact update, whose cost is a few
// products of the whole numbers by P, Q and S (GMP's fast ones) instead of one pass a block.
class PositionBlock {
 public:
  PositionBlock(mpz_ptr binomial, mpz_ptr left) : binomial_(binomial), left_(left) {
    mpz_init(part_);
    approximate_ = mpz_sizeinbase(binomial, 2) >= approximateFromBits.load(std::memory_order_relaxed);
    if (approximate_) {
      mpz_inits(approxBinomial_, approxLeft_, scratch_, smallQ_, nullptr);
      // The exact update may wait until the fractions are about the count's size: past that an
      // update costs about as much as its products, and before it more updates cost more.
      mostDeferredBits_ = std::max(kLeastDeferredBits, mpz_sizeinbase(binomial, 2));
      keptBits_ = approximationBits.load(std::memory_order_relaxed);
      setApproximations();
    }
    restart();
  }
  ~PositionBlock() {
    mpz_clear(part_);
    if (approximate_) mpz_clears(approxBinomial_, approxLeft_, scratch_, smallQ_, nullptr);
  }
  PositionBlock(const PositionBlock&) = delete;
  PositionBlock& operator=(const PositionBlock&) = delete;

  // The binomial times a / b (a <= b): the factors wait in one word each until it is full or
  // a take needs p, so that a run of steps costs one multiplication of p, q and s.
  [[gnu::always_inline]] void scale(std::uint32_t a, std::uint32_t b) {
    const int bits = std::bit_width(b);
    qBits_ += bits;
    if (qBits_ > kLimitBits) {
      sync();
      qBits_ = bits;
    }
    pendingBits_ += bits;
    if (pendingBits_ > 64) {
      flush();
      pendingBits_ = bits;
    }
    pendingA_ *= a;
    pendingB_ *= b;
    fraction_ *= static_cast<double>(a) / b;
  }
  // Takes the binomial from what is left.
  [[gnu::always_inline]] void take() {
    switch (used()) {
      case 1: flushAndTake<1>(); break;
      case 2: flushAndTake<2>(); break;
      case 3: flushAndTake<3>(); break;
      default: flushAndTake<4>(); break;
    }
    pendingA_ = pendingB_ = 1;
    pendingBits_ = 0;
    sum_ += fraction_;
  }
  // Whether the binomial is above what is left.
  [[gnu::always_inline]] bool above() {
    if (pendingA_ == 0 || p_.isZero()) return false;
    if (exactOnly_) return exactAbove();
    const double estimate = fraction_ + sum_;
    if (estimate > surelyAbove_) return true;
    if (estimate < surelyBelow_) return false;
    return exactAbove();
  }
  // Makes binomial and left exact; returns them.
  mpz_ptr binomial() {
    sync();
    makeExact();
    return binomial_;
  }
  mpz_ptr left() {
    sync();
    makeExact();
    return left_;
  }
  // ln(left / binomial), from the approximations while the walk keeps them (no exact update):
  // for an estimate of how far the position is.
  double logLeftOverBinomial() {
    sync();
    return approximate_ ? logRatioOf(approxLeft_, approxBinomial_) : logRatioOf(left_, binomial_);
  }
  // Whether the walk approximates its big numbers.
  bool approximates() const { return approximate_; }
  // About how many bits the binomial has (after logLeftOverBinomial, which brings the
  // approximations up to date).
  std::size_t binomialBits() const {
    return approximate_ ? mpz_sizeinbase(approxBinomial_, 2) + scale_ : mpz_sizeinbase(binomial_, 2);
  }
  // After binomial was set from outside (with the block made exact).
  void restartFromExact() {
    if (approximate_) setApproximations();
    restart();
  }

 private:
  void restart() {
    p_ = q_ = SmallNatural(1);
    s_ = SmallNatural(0);
    qBits_ = 1;
    fraction_ = 1;
    sum_ = 0;
    if (approximate_ && (!precise(approxBinomial_, binomialError_) || deferredBits_ > mostDeferredBits_ ||
                         leftError_ > kMostError)) {
      makeExact();
    }
    mpz_srcptr binomial = approximate_ ? approxBinomial_ : binomial_, left = approximate_ ? approxLeft_ : left_;
    long binomialExponent = 0, leftExponent = 0;
    const double b = estimateOf(binomial, binomialExponent), l = estimateOf(left, leftExponent);
    const long apart = leftExponent - binomialExponent;
    // left / binomial, unless it is out of the range of doubles or (approximated) not known well
    // enough: then every comparison is exact.
    exactOnly_ = b == 0 || l == 0 || apart > 900 || apart < -900 ||
                 (approximate_ && (mpz_sgn(left) < 0 || !precise(left, leftError_)));
    if (!exactOnly_) {
      // The estimates' rounding errors are far below this.
      constexpr double kClose = 1e-10;
      const double ratio = l / b * powerOfTwo(apart);
      surelyAbove_ = ratio * (1 + kClose);
      surelyBelow_ = ratio * (1 - kClose);
    }
  }

  // q stays below 2^248, and s, at most the block's positions (fewer than 2^7: each takes two
  // factors of at least 2) times q, below 2^256.
  static constexpr int kLimitBits = 248;

  // The limbs p, q and s may use: p <= q, and s is at most the block's positions (below 2^7)
  // times q.
  int used() const { return std::min(SmallNatural::kLimbs, (qBits_ + 7 + 63) / 64); }

  // p, q and s times the waiting factors.
  [[gnu::always_inline]] void flush() {
    if (pendingBits_ == 0) return;
    switch (used()) {
      case 1: flushUsing<1>(); break;
      case 2: flushUsing<2>(); break;
      case 3: flushUsing<3>(); break;
      default: flushUsing<4>(); break;
    }
    pendingA_ = pendingB_ = 1;
    pendingBits_ = 0;
  }
  // p and q times the waiting factors, and s = s × pendingB + p: one pass over the limbs.
  template <int kUsed>
  [[gnu::always_inline]] void flushAndTake() {
    Wide p = 0, q = 0, sum = 0;
#pragma GCC unroll 4
    for (int i = 0; i < kUsed; ++i) {
      p += static_cast<Wide>(p_.limb[i]) * pendingA_;
      p_.limb[i] = static_cast<std::uint64_t>(p);
      p >>= 64;
      q += static_cast<Wide>(q_.limb[i]) * pendingB_;
      q_.limb[i] = static_cast<std::uint64_t>(q);
      q >>= 64;
      sum += static_cast<Wide>(s_.limb[i]) * pendingB_ + p_.limb[i];
      s_.limb[i] = static_cast<std::uint64_t>(sum);
      sum >>= 64;
    }
  }
  template <int kUsed>
  [[gnu::always_inline]] void flushUsing() {
    p_.multiply<kUsed>(pendingA_);
    q_.multiply<kUsed>(pendingB_);
    s_.multiply<kUsed>(pendingB_);  // keeps s / q
  }

  [[gnu::noinline]] bool exactAbove() {
    sync();
    if (approximate_) {
      // binomial > left for sure when its least exceeds left's most; not when its most is at
      // most left's least.
      const auto binomialError = static_cast<unsigned long>(binomialError_), leftError = static_cast<unsigned long>(leftError_);
      mpz_sub_ui(scratch_, approxBinomial_, binomialError);
      mpz_sub_ui(part_, approxLeft_, leftError);
      mpz_add_ui(smallQ_, approxLeft_, leftError);
      if (mpz_cmp(scratch_, smallQ_) > 0) return true;
      mpz_add_ui(scratch_, approxBinomial_, binomialError);
      if (mpz_cmp(scratch_, part_) <= 0) return false;
      makeExact();
      restart();
    }
    return mpz_cmp(binomial_, left_) > 0;
  }
  [[gnu::noinline]] void sync() {
    flush();
    if (q_.isOne() && p_.isOne() && s_.isZero()) return;
    if (approximate_) {
      deferBlock();
    } else {
      const BlockDivisor divisor(q_);
      if (!s_.isZero()) {
        multiplyDivideExactly(part_, binomial_, s_, divisor);
        mpz_sub(left_, left_, part_);
      }
      multiplyDivideExactly(binomial_, binomial_, p_, divisor);
    }
    restart();
  }

  // The block into the fractions waiting for the exact update, and into the approximations.
  void deferBlock() {
    Run& run = pushRun();
    setFromSmall(run.p, p_);
    setFromSmall(run.s, s_);
    setFromSmall(run.q, q_);
    deferredBits_ += mpz_sizeinbase(run.q, 2);
    if (!s_.isZero()) {
      // left − binomial × s / q, the quotient's floor: off by less than one more unit, and by
      // the binomial's error times s / q, at most the block's takes (below 2^7).
      mpz_mul(scratch_, approxBinomial_, run.s);
      mpz_fdiv_q(scratch_, scratch_, run.q);
      mpz_sub(approxLeft_, approxLeft_, scratch_);
      leftError_ += binomialError_ * 128 + 1;
    }
    mpz_mul(approxBinomial_, approxBinomial_, run.p);
    mpz_fdiv_q(approxBinomial_, approxBinomial_, run.q);
    binomialError_ += 1;  // p / q <= 1 carries the error over no larger
    // Merged with the runs before it while they are not twice its size: the products stay
    // balanced, as in a product tree (multiplying whole fractions by each block was quadratic).
    while (runCount_ >= 2 && mpz_sizeinbase(runs_[runCount_ - 2]->q, 2) < 2 * mpz_sizeinbase(runs_[runCount_ - 1]->q, 2)) {
      mergeTopRuns();
    }
  }

  // The fractions of a run of blocks: binomial × p / q at its end, and binomial × s / q taken
  // from what is left. A run (p, s, q) followed by a run (p', s', q') is the run
  // (p p', s q' + p s', q q').
  struct Run {
    mpz_t p, s, q;
    Run() { mpz_inits(p, s, q, nullptr); }
    ~Run() { mpz_clears(p, s, q, nullptr); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
  };
  Run& pushRun() {
    if (runCount_ == runs_.size()) runs_.push_back(std::make_unique<Run>());
    return *runs_[runCount_++];
  }
  void mergeTopRuns() {
    Run& first = *runs_[runCount_ - 2];
    const Run& then = *runs_[runCount_ - 1];
    mpz_mul(first.s, first.s, then.q);
    mpz_mul(scratch_, first.p, then.s);
    mpz_add(first.s, first.s, scratch_);
    mpz_mul(first.p, first.p, then.p);
    mpz_mul(first.q, first.q, then.q);
    --runCount_;
  }

  // Applies the waiting fractions to binomial and left, exactly, and takes new approximations.
  void makeExact() {
    if (!approximate_) return;
    if (runCount_ != 0) {
      while (runCount_ > 1) mergeTopRuns();
      const Run& all = *runs_[0];
      if (mpz_sgn(all.s) != 0) {
        mpz_mul(part_, binomial_, all.s);
        mpz_divexact(part_, part_, all.q);
        mpz_sub(left_, left_, part_);
      }
      mpz_mul(binomial_, binomial_, all.p);
      mpz_divexact(binomial_, binomial_, all.q);
    }
    setApproximations();
  }

  // The approximations from binomial and left as they stand, the fractions 1, 1 and 0.
  void setApproximations() {
    runCount_ = 0;
    deferredBits_ = 0;
    const std::size_t bits = mpz_sizeinbase(binomial_, 2);
    scale_ = bits > keptBits_ ? bits - keptBits_ : 0;
    mpz_fdiv_q_2exp(approxBinomial_, binomial_, scale_);
    mpz_fdiv_q_2exp(approxLeft_, left_, scale_);
    binomialError_ = leftError_ = scale_ != 0 ? 1 : 0;
  }

  // Whether an approximation is known to 2^-80 of itself.
  static bool precise(mpz_srcptr value, std::uint64_t error) {
    return mpz_sgn(value) > 0 && mpz_sizeinbase(value, 2) > 80 + static_cast<std::size_t>(std::bit_width(error));
  }

  mpz_ptr binomial_, left_;
  mpz_t part_;
  bool approximate_ = false;
  std::vector<std::unique_ptr<Run>> runs_;  // the blocks waiting for the exact update, oldest first
  std::size_t runCount_ = 0;                // of runs_ in use
  std::size_t deferredBits_ = 0;            // their q's bits, all told
  mpz_t approxBinomial_, approxLeft_;       // binomial and left at the scale 2^scale_
  std::uint64_t binomialError_ = 0, leftError_ = 0;  // their errors' bounds, in units of 2^scale_
  std::size_t scale_ = 0, keptBits_ = 0;  // the approximations' scale, and their bits at the start
  // The most bits the waiting blocks' q may come to before the exact update (a walk whose
  // binomial falls slowly, n far above r, gets there before its approximations run out): the
  // count's bits, and at least these.
  static constexpr std::size_t kLeastDeferredBits = std::size_t{1} << 18;
  std::size_t mostDeferredBits_ = kLeastDeferredBits;
  // The largest error bound kept (the left's grows fastest): below 2^31, so that it passes as an
  // unsigned long, 32 bits on Windows.
  static constexpr std::uint64_t kMostError = std::uint64_t{1} << 30;
  mpz_t scratch_, smallQ_;
  SmallNatural p_{1}, q_{1}, s_{0};
  int qBits_ = 1;  // q, the waiting factors' product included, is below 2^qBits_
  std::uint64_t pendingA_ = 1, pendingB_ = 1;  // the factors of p and of q and s not yet applied
  int pendingBits_ = 0;                         // pendingB_ is below 2^pendingBits_
  double fraction_ = 1, sum_ = 0;               // p / q and s / q
  double surelyAbove_ = 0, surelyBelow_ = 0;    // about left / binomial at the block's start
  bool exactOnly_ = false;
};

// The combination is found through its reverse rank R = C(n, r) - 1 - rank, which is the sum
// of C(x_i, r - i) over the positions i, where x_i = n - 1 - comb[i] falls strictly from
// position to position. Each x_i is the largest value whose binomial still fits in what is
// left of R, so each position takes one subtraction; the binomials of the candidates come from
// one another by word factors (see PositionBlock). `count` is C(n, r) when the caller has it.
bool unrank(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
            const std::function<void(std::uint32_t)>* progress, const BigInteger* count = nullptr,
            bool checked = false) {
  if (r > n || n == 0 || r == 0) return false;
  if (rank.isZero()) {
    for (std::uint32_t i = 0; i < r; ++i) comb[i] = i;
    return true;
  }
  // A rank that fits a word, beside a count of many words: nearer the first combination than
  // the last by far, and walked from there (seconds, not minutes, at a million digits).
  if (rank.isInline() && countHasOver200Bits(n, r)) {
    std::uint32_t c = 0;
    const std::uint32_t i = unrankSmall(n, r, comb, rank.toUint64(), c);
    if (i == r) return true;
    // The rest is the combination of that rank among the r - i values from c on.
    Combination tail(r - i, 0);
    unrank(n - c, r - i, tail, rank, nullptr);
    for (std::uint32_t t = 0; t < r - i; ++t) comb[i + t] = c + tail[t];
    return true;
  }
  MpzScratch scratch;
  TempMpz left, binomial;
  if (count != nullptr) {
    mpz_set(binomial.z, count->mpzView(scratch));
  } else {
    mpz_bin_uiui(binomial.z, n, r);
  }
  if (checked && mpz_cmp(rank.mpzView(scratch), binomial.z) >= 0) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is not below C(" +
                         std::to_string(n) + ", " + std::to_string(r) + ") = " +
                         bigIntegerToString(BigInteger::fromMpz(binomial.z)));
  }
  mpz_sub_ui(left.z, binomial.z, 1);
  mpz_sub(left.z, left.z, rank.mpzView(scratch));
  if (mpz_sgn(left.z) < 0) mpz_set_ui(left.z, 0);  // a rank out of range gives the last combination

  // binomial = C(x, k) for the largest x that position i may take, x = n - 1 - (its base);
  // for position 0 that is C(n - 1, r) = C(n, r) * (n - r) / n.
  std::uint32_t x = n - 1;
  mpz_mul_ui(binomial.z, binomial.z, n - r);
  mpz_divexact_ui(binomial.z, binomial.z, n);
  PositionBlock block(binomial.z, left.z);
  for (std::uint32_t i = 0; i < r; ++i) {
    const std::uint32_t k = r - i;
    if (progress != nullptr && i % 4096 == 0) (*progress)(i);
    if (k == 1) {
      // C(x, 1) = x: the last position is its base plus what is left, in one subtraction.
      mpz_srcptr rest = block.left();
      if (mpz_cmp_ui(rest, x) < 0) x = static_cast<std::uint32_t>(mpz_get_ui(rest));
      comb[i] = n - 1 - x;
      return true;
    }
    // Here C(k - 1, k) = 0 <= left, so the answer lies in k - 1 .. x.
    std::uint32_t steps = 0, most = kSteps;
    bool far = false;
    for (;;) {
      while (steps < most && block.above()) {
        block.scale(x - k, x);
        --x;
        ++steps;
      }
      far = steps == most && block.above();
      // With approximations a step is cheap and a search's exact binomials are not: step on
      // when the answer is estimated near enough.
      if (!far || most != kSteps || !block.approximates()) break;
      const double goal = block.logLeftOverBinomial();
      const auto more = static_cast<std::uint32_t>(
          std::min<std::size_t>(std::max<std::size_t>(kApproximateSteps, block.binomialBits() / kBitsAStep), 1u << 30));
      if (x - estimateLargestBelow(goal, k, k - 1, x) >= more) break;
      most += more;
    }
    if (far) {
      x = searchLargest(block.left(), k, k - 1, x, block.binomial());
      block.restartFromExact();
    }
    comb[i] = n - 1 - x;
    block.take();
    // The next position starts at C(x - 1, k - 1) = C(x, k) * k / x (x >= k - 1 >= 1 here).
    block.scale(k, x);
    --x;
  }
  return true;
}

}  // namespace

namespace detail {
void approximateUnranking(std::uint64_t fromBits, std::uint64_t keptBits) {
  approximateFromBits.store(fromBits, std::memory_order_relaxed);
  approximationBits.store(keptBits, std::memory_order_relaxed);
}
void offsetUnrankingEstimates(std::int64_t offset) { estimateOffset.store(offset, std::memory_order_relaxed); }
}  // namespace detail

namespace {

// What every public entry checks before anything is written: r <= n, a combination of r
// elements, a rank from 0. A rank not below C(n, r) is refused where the count is formed (the
// unranking forms it anyway; a word-sized rank beside a count of over 200 bits is in range).
void checkUnranking(std::uint32_t n, std::uint32_t r, const Combination& comb, const BigInteger& rank) {
  if (r > n) {
    throw PreconditionError("combinationAtIndex: r = " + std::to_string(r) + " is more than n = " + std::to_string(n));
  }
  if (comb.size() != r) {
    throw PreconditionError("combinationAtIndex: the combination has " + std::to_string(comb.size()) +
                            " elements, not r = " + std::to_string(r));
  }
  if (rank.sign() == BigInteger::negative) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is negative");
  }
  if (r == 0 && !rank.isZero()) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is not below C(" +
                         std::to_string(n) + ", 0) = 1");
  }
}

}  // namespace

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, nullptr, nullptr, true);
}

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank,
                        const std::function<void(std::uint32_t)>& progress) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, &progress, nullptr, true);
}

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
                        const BigInteger& count) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, nullptr, &count, true);
}

namespace detail {
bool combinationAtAnyIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank) {
  if (comb.size() < r) {
    throw PreconditionError("walkSlice: the combination has " + std::to_string(comb.size()) +
                            " elements, fewer than r = " + std::to_string(r));
  }
  return unrank(n, r, comb, rank, nullptr);
}
}  // namespace detail

}  // namespace kalvex
