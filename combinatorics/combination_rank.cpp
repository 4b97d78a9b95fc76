#include "combinatorics/combination_rank.h"

#include <gmp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bigint/precondition_error.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/combination_count.h"

namespace kalvex {

namespace {

// Across a gap of more candidates than this, forming the binomial anew is cheaper than stepping
// it one candidate at a time (with fractions too: measured from C(10^5, 300) to C(10^7, 1000)).
constexpr std::uint32_t kSteps = 64;

// Ranking's walk over a binomial of a few limbs: each step a multiplication and an exact
// division by a word, over the binomial itself.
class DirectWalk {
 public:
  // binomial: C(n - 1, r) in, changed; sum: 0 in, the sum out.
  DirectWalk(mpz_ptr binomial, mpz_ptr sum) : binomial_(binomial), sum_(sum) {}
  void step(std::uint32_t a, std::uint32_t b) {
    mpz_mul_ui(binomial_, binomial_, a);
    mpz_divexact_ui(binomial_, binomial_, b);
  }
  void take() { mpz_add(sum_, sum_, binomial_); }
  void restart(std::uint64_t x, std::uint32_t k) { binomialOf(binomial_, x, k); }
  bool zero() const { return mpz_sgn(binomial_) == 0; }
  void finish() {}

 private:
  mpz_ptr binomial_, sum_;
};

// Steps of the walk, as one fraction: after them the binomial is B × p / q, B its value before
// them, and the terms taken among them sum to B × s / q. A step multiplies the binomial by a / b
// (p × a, q × b, s × b); a term taken adds the binomial (s + p). One fraction followed by
// another makes one: p = p1 p2, q = q1 q2, s = s1 q2 + p1 s2.
struct Fraction {
  mpz_t p, q, s;
  Fraction() {
    mpz_init_set_ui(p, 1);
    mpz_init_set_ui(q, 1);
    mpz_init(s);
  }
  ~Fraction() {
    mpz_clear(p);
    mpz_clear(q);
    mpz_clear(s);
  }
  Fraction(const Fraction&) = delete;
  Fraction& operator=(const Fraction&) = delete;
};

// later = earlier followed by later.
void follow(const Fraction& earlier, Fraction& later, mpz_ptr scratch) {
  mpz_mul(scratch, earlier.p, later.s);
  mpz_mul(later.s, earlier.s, later.q);
  mpz_add(later.s, later.s, scratch);
  mpz_mul(later.p, earlier.p, later.p);
  mpz_mul(later.q, earlier.q, later.q);
}

// Ranking's walk: the binomial and the sum of the terms taken, with the steps between exact
// updates kept as fractions. A step's word factors go into a small fraction, which at
// kBlockBits is pushed onto a stack that merges fractions as a binary counter carries (a
// product tree: each product of two equal sizes); once the fractions hold about as many bits as
// the binomial, they are applied to it and to the sum, one exact multiplication and division
// each. A step costs three multiplications by a word of a few limbs where it was a
// multiplication and a division over the whole binomial.
class RankingWalk {
 public:
  static constexpr std::size_t kBlockBits = 1024;

  // binomial: C(n - 1, r) in, changed; sum: 0 in, the sum out once finished.
  RankingWalk(mpz_ptr binomial, mpz_ptr sum) : binomial_(binomial), sum_(sum) {}

  // The binomial times a / b (b > 0); a = 0 makes it 0, and every later term with it.
  void step(std::uint32_t a, std::uint32_t b) {
    if (a == 0) zero_ = true;
    mpz_mul_ui(block_->p, block_->p, a);
    mpz_mul_ui(block_->q, block_->q, b);
    mpz_mul_ui(block_->s, block_->s, b);
    if (mpz_size(block_->q) * GMP_NUMB_BITS >= kBlockBits) pushBlock();
  }
  // The binomial as it stands is a term of the sum.
  void take() { mpz_add(block_->s, block_->s, block_->p); }
  // The binomial formed anew as C(x, k), the steps so far applied first.
  void restart(std::uint64_t x, std::uint32_t k) {
    apply(false);
    binomialOf(binomial_, x, k);
    zero_ = mpz_sgn(binomial_) == 0;
  }
  // Whether the binomial is 0, and with it every later term.
  bool zero() const { return zero_; }
  // The binomial's bits when it was last exact: a bound on it now, as the steps only shrink it.
  std::size_t binomialBits() const { return mpz_sizeinbase(binomial_, 2); }
  // The sum complete: the steps so far applied.
  void finish() { apply(false); }

 private:
  struct Pending {
    std::unique_ptr<Fraction> fraction;
    unsigned level = 0;
  };

  void pushBlock() {
    pendingBits_ += mpz_sizeinbase(block_->q, 2);
    stack_.push_back({std::move(block_), 0});
    block_ = std::make_unique<Fraction>();
    while (stack_.size() >= 2 && stack_[stack_.size() - 2].level == stack_.back().level) mergeTop();
    if (pendingBits_ >= std::max(binomialBits(), 2 * kBlockBits)) apply();
  }
  // The top two fractions as one, in the earlier's place.
  void mergeTop() {
    Pending later = std::move(stack_.back());
    stack_.pop_back();
    follow(*stack_.back().fraction, *later.fraction, scratch_.z);
    stack_.back().fraction = std::move(later.fraction);
    ++stack_.back().level;
  }
  // Every step so far applied: the sum exact, and unless it is to be formed anew (!binomialNeeded)
  // the binomial too; nothing pending.
  void apply(bool binomialNeeded = true) {
    if (stack_.empty() && mpz_fits_ulong_p(block_->q) && mpz_fits_ulong_p(block_->s)) {
      // A few steps since (a long gap comes next): word operations.
      if (mpz_sgn(block_->s) != 0) {
        mpz_mul_ui(scratch_.z, binomial_, mpz_get_ui(block_->s));
        mpz_divexact_ui(scratch_.z, scratch_.z, mpz_get_ui(block_->q));
        mpz_add(sum_, sum_, scratch_.z);
      }
      if (binomialNeeded) {
        mpz_mul(binomial_, binomial_, block_->p);
        mpz_divexact_ui(binomial_, binomial_, mpz_get_ui(block_->q));
      }
      mpz_set_ui(block_->p, 1);
      mpz_set_ui(block_->q, 1);
      mpz_set_ui(block_->s, 0);
      return;
    }
    stack_.push_back({std::move(block_), 0});
    block_ = std::make_unique<Fraction>();
    while (stack_.size() >= 2) mergeTop();
    const Fraction& f = *stack_.back().fraction;
    mpz_mul(scratch_.z, binomial_, f.s);
    mpz_divexact(scratch_.z, scratch_.z, f.q);
    mpz_add(sum_, sum_, scratch_.z);
    if (binomialNeeded) {
      mpz_mul(binomial_, binomial_, f.p);
      mpz_divexact(binomial_, binomial_, f.q);
    }
    stack_.clear();
    pendingBits_ = 0;
  }

  mpz_ptr binomial_, sum_;
  TempMpz scratch_;
  std::unique_ptr<Fraction> block_ = std::make_unique<Fraction>();
  std::vector<Pending> stack_;
  std::size_t pendingBits_ = 0;
  bool zero_ = false;
};

// The sum over the positions j of C(n - 1 - comb[j], r - j): the terms C(x, k), k = r - j the
// positions from j on, walked down from C(n - 1, r) (the walk's start) in word steps, or formed
// anew across a long gap. Once the binomial is 0 (x < k) every later term is 0 too, as x falls
// faster than k.
template <typename Walk>
void sumOfTerms(std::uint32_t n, const Combination& comb, Walk& walk) {
  const auto r = static_cast<std::uint32_t>(comb.size());
  std::uint32_t x = n - 1;
  for (std::uint32_t j = 0; j < r && !walk.zero(); ++j) {
    const std::uint32_t k = r - j;
    const std::uint32_t target = n - 1 - comb[j];
    if (x - target > kSteps) {
      x = target;
      walk.restart(x, k);
    }
    for (; x > target && !walk.zero(); --x) walk.step(x - k, x);  // C(x - 1, k) = C(x, k) (x - k) / x
    walk.take();
    if (x == 0) break;  // the last position at n - 1
    walk.step(k, x);  // C(x - 1, k - 1) = C(x, k) k / x
    --x;
  }
  walk.finish();
}

// Below this many bits of C(n - 1, r) the direct walk is faster than the fractions.
constexpr std::size_t kFractionsFromBits = 4 * RankingWalk::kBlockBits;

}  // namespace

std::optional<std::string> combinationFault(std::uint32_t n, const Combination& comb) {
  for (std::size_t j = 0; j < comb.size(); ++j) {
    if (comb[j] >= n) {
      return "index " + std::to_string(comb[j]) + " is not below N = " + std::to_string(n);
    }
    if (j > 0 && comb[j] <= comb[j - 1]) {
      return "the indices must increase, and " + std::to_string(comb[j]) + " follows " + std::to_string(comb[j - 1]);
    }
  }
  return std::nullopt;
}

BigInteger combinationRank(std::uint32_t n, const Combination& comb) {
  if (const auto fault = combinationFault(n, comb)) {
    throw PreconditionError("combinationRank: not a combination of n = " + std::to_string(n) + ": " + *fault);
  }
  const auto r = static_cast<std::uint32_t>(comb.size());
  if (r == 0) return BigInteger{0u};  // the one empty combination, of any set
  const BigInteger count = combinationCount(r, n);
  MpzScratch scratch;
  TempMpz start, sum;
  mpz_mul_ui(start.z, count.mpzView(scratch), n - r);
  mpz_divexact_ui(start.z, start.z, n);
  if (mpz_sizeinbase(start.z, 2) < kFractionsFromBits) {
    DirectWalk walk(start.z, sum.z);
    sumOfTerms(n, comb, walk);
  } else {
    RankingWalk walk(start.z, sum.z);
    sumOfTerms(n, comb, walk);
  }
  // rank = C(n, r) - 1 - sum
  mpz_sub(sum.z, count.mpzView(scratch), sum.z);
  mpz_sub_ui(sum.z, sum.z, 1);
  return BigInteger::fromMpz(sum.z);
}

BigInteger combinationRank(std::uint32_t n, std::span<const std::uint32_t> indices) {
  return combinationRank(n, Combination(indices.begin(), indices.end()));
}

}  // namespace kalvex
