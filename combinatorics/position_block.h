#pragma once

// Within the combinatorics library: the exact walk of a binomial C(x, k) and of what is left of a
// sum of binomials, position by position in word steps, that unranking and ranking both make.
#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "combinatorics/exact_division.h"

namespace kalvex::detail {

// Below this many candidates left to skip, a walk steps its binomial one candidate at a time
// (a word factor each) rather than forming it anew: unranking's positions and ranking's gaps.
inline constexpr std::uint32_t kSteps = 64;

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
  PositionBlock(mpz_ptr binomial, mpz_ptr left);
  ~PositionBlock();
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
    withUsedLimbs([this](auto limbs) { flushAndTake<limbs()>(); });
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
  mpz_ptr binomial();
  mpz_ptr left();
  // ln(left / binomial), from the approximations while the walk keeps them (no exact update):
  // for an estimate of how far the position is.
  double logLeftOverBinomial();
  // Whether the walk approximates its big numbers.
  bool approximates() const { return approximate_; }
  // About how many bits the binomial has (after logLeftOverBinomial, which brings the
  // approximations up to date).
  std::size_t binomialBits() const {
    return approximate_ ? mpz_sizeinbase(approxBinomial_, 2) + scale_ : mpz_sizeinbase(binomial_, 2);
  }
  // After binomial was set from outside (with the block made exact).
  void restartFromExact();
  // The binomial formed anew as C(x, k), what is left made exact first: the steps since the
  // binomial was last exact are dropped, not applied to it.
  void setBinomial(std::uint64_t x, std::uint32_t k);

 private:
  void restart();

  // q stays below 2^248, and s, at most the block's positions (fewer than 2^7: each takes two
  // factors of at least 2) times q, below 2^256.
  static constexpr int kLimitBits = 248;

  // The limbs p, q and s may use: p <= q, and s is at most the block's positions (below 2^7)
  // times q.
  int used() const { return std::min(SmallNatural::kLimbs, (qBits_ + 7 + 63) / 64); }

  // p, q and s times the waiting factors.
  [[gnu::always_inline]] void flush() {
    if (pendingBits_ == 0) return;
    withUsedLimbs([this](auto limbs) { flushUsing<limbs()>(); });
  }
  // f(the limbs used, as a constant), which applies the waiting factors; then none wait.
  template <class F>
  [[gnu::always_inline]] void withUsedLimbs(F&& f) {
    switch (used()) {
      case 1: f(std::integral_constant<int, 1>{}); break;
      case 2: f(std::integral_constant<int, 2>{}); break;
      case 3: f(std::integral_constant<int, 3>{}); break;
      default: f(std::integral_constant<int, 4>{}); break;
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

  [[gnu::noinline]] bool exactAbove();
  [[gnu::noinline]] void sync();

  // The block into the fractions waiting for the exact update, and into the approximations.
  void deferBlock();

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
  Run& pushRun();
  void mergeTopRuns();

  // Applies the waiting fractions to binomial and left, exactly, and takes new approximations.
  void makeExact(bool binomialToo = true);

  // The approximations from binomial and left as they stand, the fractions 1, 1 and 0.
  void setApproximations();

  // Whether an approximation is known to 2^-80 of itself.
  static bool precise(mpz_srcptr value, std::uint64_t error);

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

}  // namespace kalvex::detail
