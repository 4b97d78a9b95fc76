#include "combinatorics/position_block.h"

#include <atomic>

#include "combinatorics/binomial_estimates.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/internal/unranking_hooks.h"

namespace kalvex::detail {

namespace {

// From counts of this many bits on, the walk keeps approximations of this many bits of its big
// numbers between exact updates (see PositionBlock).
std::atomic<std::uint64_t> approximateFromBits{std::uint64_t{1} << 17}, approximationBits{8192};

}  // namespace

void approximateUnranking(std::uint64_t fromBits, std::uint64_t keptBits) {
  approximateFromBits.store(fromBits, std::memory_order_relaxed);
  approximationBits.store(keptBits, std::memory_order_relaxed);
}

PositionBlock::PositionBlock(mpz_ptr binomial, mpz_ptr left) : binomial_(binomial), left_(left) {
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

PositionBlock::~PositionBlock() {
  mpz_clear(part_);
  if (approximate_) mpz_clears(approxBinomial_, approxLeft_, scratch_, smallQ_, nullptr);
}

mpz_ptr PositionBlock::binomial() {
  sync();
  makeExact();
  return binomial_;
}

mpz_ptr PositionBlock::left() {
  sync();
  makeExact();
  return left_;
}

double PositionBlock::logLeftOverBinomial() {
  sync();
  return approximate_ ? logRatioOf(approxLeft_, approxBinomial_) : logRatioOf(left_, binomial_);
}

void PositionBlock::restartFromExact() {
  if (approximate_) setApproximations();
  restart();
}

void PositionBlock::restart() {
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

bool PositionBlock::exactAbove() {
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

void PositionBlock::sync() {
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

void PositionBlock::deferBlock() {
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

PositionBlock::Run& PositionBlock::pushRun() {
  if (runCount_ == runs_.size()) runs_.push_back(std::make_unique<Run>());
  return *runs_[runCount_++];
}

void PositionBlock::mergeTopRuns() {
  Run& first = *runs_[runCount_ - 2];
  const Run& then = *runs_[runCount_ - 1];
  mpz_mul(first.s, first.s, then.q);
  mpz_mul(scratch_, first.p, then.s);
  mpz_add(first.s, first.s, scratch_);
  mpz_mul(first.p, first.p, then.p);
  mpz_mul(first.q, first.q, then.q);
  --runCount_;
}

void PositionBlock::setBinomial(std::uint64_t x, std::uint32_t k) {
  flush();
  if (approximate_) {
    if (!(q_.isOne() && p_.isOne() && s_.isZero())) deferBlock();
    makeExact(false);
  } else if (!s_.isZero()) {
    multiplyDivideExactly(part_, binomial_, s_, BlockDivisor(q_));
    mpz_sub(left_, left_, part_);
  }
  binomialOf(binomial_, x, k);
  restartFromExact();
}

void PositionBlock::makeExact(bool binomialToo) {
  if (!approximate_) return;
  if (runCount_ != 0) {
    while (runCount_ > 1) mergeTopRuns();
    const Run& all = *runs_[0];
    if (mpz_sgn(all.s) != 0) {
      mpz_mul(part_, binomial_, all.s);
      mpz_divexact(part_, part_, all.q);
      mpz_sub(left_, left_, part_);
    }
    if (binomialToo) {
      mpz_mul(binomial_, binomial_, all.p);
      mpz_divexact(binomial_, binomial_, all.q);
    }
  }
  if (binomialToo) setApproximations();
}

void PositionBlock::setApproximations() {
  runCount_ = 0;
  deferredBits_ = 0;
  const std::size_t bits = mpz_sizeinbase(binomial_, 2);
  scale_ = bits > keptBits_ ? bits - keptBits_ : 0;
  mpz_fdiv_q_2exp(approxBinomial_, binomial_, scale_);
  mpz_fdiv_q_2exp(approxLeft_, left_, scale_);
  binomialError_ = leftError_ = scale_ != 0 ? 1 : 0;
}

bool PositionBlock::precise(mpz_srcptr value, std::uint64_t error) {
  return mpz_sgn(value) > 0 && mpz_sizeinbase(value, 2) > 80 + static_cast<std::size_t>(std::bit_width(error));
}

}  // namespace kalvex::detail
