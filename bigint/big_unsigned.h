#pragma once

#include <gmp.h>

#include <cstdint>
#include <iosfwd>

#include "bigint/tagged_word.h"

namespace kalvex {

// A non-negative integer of any size.
//
// Values below 2^63 live inline in one word; larger ones in a heap mpz whose address is
// kept, tagged, in the same word. Every operation leaves a value that fits inline stored
// inline, so incrementing and comparing small values never leaves this header.
class BigUnsigned {
 public:
  static constexpr std::uint64_t kInlineMax = detail::kInlineMax;

  BigUnsigned() noexcept = default;
  BigUnsigned(std::uint32_t v) noexcept : word_(v) {}  // NOLINT: implicit like the integer it holds
  explicit BigUnsigned(std::uint64_t v) : word_(v <= kInlineMax ? v : detail::wordFromUint64(v)) {}
  // Copies the value of z, which must not be negative.
  static BigUnsigned fromMpz(mpz_srcptr z);

  void swap(BigUnsigned& o) noexcept { word_.swap(o.word_); }

  // True when the value is held in the word itself (the value is below 2^63).
  bool isInline() const noexcept { return word_.isInline(); }
  bool isZero() const noexcept { return word_.isZero(); }

  bool fitsUint64() const noexcept;
  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  // A read-only GMP view of the value, valid while both *this and scratch live unchanged.
  mpz_srcptr mpzView(MpzScratch& scratch) const noexcept;
  // Replaces the value with z's (which must not be negative), stealing its limbs when it
  // does not fit inline. z stays the caller's to clear, holding no more than before.
  void adoptMpz(mpz_ptr z) noexcept;

  BigUnsigned& operator++() {
    word_.increment();
    return *this;
  }
  // Raises PreconditionError when the value is zero.
  BigUnsigned& operator--();

  BigUnsigned& operator+=(const BigUnsigned& b);
  // Raises PreconditionError when b > *this.
  BigUnsigned& operator-=(const BigUnsigned& b);
  BigUnsigned& operator*=(const BigUnsigned& b);
  // Integer quotient; raises PreconditionError when b is zero.
  BigUnsigned& operator/=(const BigUnsigned& b);
  BigUnsigned& operator%=(const BigUnsigned& b);

  // *this becomes the remainder of *this / b and q the quotient; raises on b == 0 or q == *this.
  void divideWithRemainder(const BigUnsigned& b, BigUnsigned& q);

  friend int compare(const BigUnsigned& a, const BigUnsigned& b) noexcept { return compare(a.word_, b.word_); }
  friend bool operator==(const BigUnsigned& a, const BigUnsigned& b) noexcept { return a.word_ == b.word_; }
  friend bool operator<(const BigUnsigned& a, const BigUnsigned& b) noexcept { return a.word_ < b.word_; }
  friend bool operator!=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(a == b); }
  friend bool operator>(const BigUnsigned& a, const BigUnsigned& b) noexcept { return b < a; }
  friend bool operator<=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(b < a); }
  friend bool operator>=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(a < b); }

 private:
  detail::TaggedWord word_;
};

inline BigUnsigned operator+(BigUnsigned a, const BigUnsigned& b) { return a += b; }
inline BigUnsigned operator-(BigUnsigned a, const BigUnsigned& b) { return a -= b; }
inline BigUnsigned operator*(BigUnsigned a, const BigUnsigned& b) { return a *= b; }
inline BigUnsigned operator/(BigUnsigned a, const BigUnsigned& b) { return a /= b; }
inline BigUnsigned operator%(BigUnsigned a, const BigUnsigned& b) { return a %= b; }

// Writes the decimal digits.
std::ostream& operator<<(std::ostream& out, const BigUnsigned& x);

}  // namespace kalvex
