#pragma once

// The combinations of a slice as a range, for a loop:
//   for (const kalvex::Combination& c : kalvex::combinations(30, 15, first, last)) use(c);
// the same combinations, in the same order, as walkSlice's, by the same successor, one step a
// rank. A std::ranges::input_range: its begin() is taken once.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "../bigint/big_integer.h"
#include "combination_count.h"
#include "next_combination.h"
#include "walk_slice.h"

namespace kalvex {

class CombinationRange {
 public:
  class Iterator {
   public:
    using value_type = Combination;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    Iterator() = default;
    const Combination& operator*() const noexcept { return comb_; }
    const Combination* operator->() const noexcept { return &comb_; }
    Iterator& operator++() {
      --left_;
      if (!left_.isZero()) nextCombination(comb_, bounds_);
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& i, std::default_sentinel_t) noexcept { return i.left_.isZero(); }

   private:
    friend class CombinationRange;
    Iterator(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last)
        : comb_(r, 0), left_(last - first), bounds_(makeCombinationBounds(n, r)) {
      detail::combinationAtAnyIndex(n, r, comb_, first);
    }
    Combination comb_;
    BigInteger left_;
    CombinationBounds bounds_{};
  };

  // The ranks first .. last - 1; refuses, before anything is made, what walkSlice refuses.
  CombinationRange(std::uint32_t n, std::uint32_t r, BigInteger first, BigInteger last)
      : n_(n), r_(r), first_(std::move(first)), last_(std::move(last)) {
    detail::checkSlice("combinations", n, r, first_, last_, r);
  }

  Iterator begin() const { return Iterator(n_, r_, first_, last_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  std::uint32_t n_, r_;
  BigInteger first_, last_;
};

// The r-element combinations of an n-element set of ranks first .. last - 1, n first.
inline CombinationRange combinations(std::uint32_t n, std::uint32_t r, BigInteger first, BigInteger last) {
  return CombinationRange(n, r, std::move(first), std::move(last));
}

// All of them, C(n, r) in lexicographic order.
inline CombinationRange combinations(std::uint32_t n, std::uint32_t r) {
  return CombinationRange(n, r, BigInteger(0u), count(n, r));
}

}  // namespace kalvex
