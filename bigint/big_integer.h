#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "bigint/big_unsigned.h"

namespace kalvex {

// A signed integer of any size: a sign (-1, 0 or +1) and a BigUnsigned magnitude.
// Zero always has sign 0. Small values stay inline (see BigUnsigned), so the prefix
// increment and the comparisons of non-negative values below 2^63 are a few inline
// instructions: this is the worker's per-step rank counter.
class BigInteger {
 public:
  enum Sign : int { negative = -1, zero = 0, positive = 1 };

  BigInteger() noexcept : sign_(zero) {}
  BigInteger(std::uint32_t v) noexcept : sign_(v != 0 ? positive : zero), mag_(v) {}  // NOLINT
  BigInteger(std::int32_t v) noexcept  // NOLINT
      : sign_(v > 0 ? positive : (v < 0 ? negative : zero)),
        mag_(v < 0 ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(v)) : static_cast<std::uint32_t>(v)) {}
  explicit BigInteger(std::uint64_t v) : sign_(v != 0 ? positive : zero), mag_(v) {}
  explicit BigInteger(std::int64_t v);
  // The magnitude with a sign; a zero magnitude gives zero whatever the sign asked.
  BigInteger(const BigUnsigned& magnitude, Sign sign);
  explicit BigInteger(const BigUnsigned& magnitude) : BigInteger(magnitude, positive) {}
  static BigInteger fromMpz(mpz_srcptr z);

  Sign sign() const noexcept { return sign_; }
  const BigUnsigned& magnitude() const noexcept { return mag_; }
  bool isZero() const noexcept { return sign_ == zero; }

  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  // A read-only GMP view, valid while both *this and scratch live unchanged.
  mpz_srcptr mpzView(MpzScratch& scratch) const noexcept;
  // Replaces the value with z's, stealing its limbs where it can; z stays the caller's to clear.
  void adoptMpz(mpz_ptr z) noexcept;

  BigInteger& operator++() {
    if (sign_ >= zero) {
      ++mag_;
      sign_ = positive;
    } else [[unlikely]] {
      *this = incrementedNegative(std::move(*this));
    }
    return *this;
  }
  BigInteger& operator--();

  BigInteger& operator+=(const BigInteger& b);
  BigInteger& operator-=(const BigInteger& b);
  BigInteger& operator*=(const BigInteger& b);
  // Quotient rounded toward minus infinity (the integer quotient for a >= 0, b > 0);
  // raises PreconditionError "BigInteger::operator /: division by zero" for b == 0.
  BigInteger& operator/=(const BigInteger& b);
  // Remainder of that division: zero or of the divisor's sign.
  BigInteger& operator%=(const BigInteger& b);
  // *this becomes the remainder and q the quotient, as above; raises on b == 0 or q == *this.
  void divideWithRemainder(const BigInteger& b, BigInteger& q);

  friend int compare(const BigInteger& a, const BigInteger& b) noexcept {
    if (a.sign_ != b.sign_) return a.sign_ < b.sign_ ? -1 : 1;
    int c = compare(a.mag_, b.mag_);
    return a.sign_ == negative ? -c : c;
  }
  friend bool operator==(const BigInteger& a, const BigInteger& b) noexcept {
    return a.sign_ == b.sign_ && a.mag_ == b.mag_;
  }
  friend bool operator<(const BigInteger& a, const BigInteger& b) noexcept {
    if (a.sign_ == positive && b.sign_ == positive) [[likely]] return a.mag_ < b.mag_;
    return lessSlow(a, b);
  }
  friend bool operator!=(const BigInteger& a, const BigInteger& b) noexcept { return !(a == b); }
  friend bool operator>(const BigInteger& a, const BigInteger& b) noexcept { return b < a; }
  friend bool operator<=(const BigInteger& a, const BigInteger& b) noexcept { return !(b < a); }
  friend bool operator>=(const BigInteger& a, const BigInteger& b) noexcept { return !(a < b); }

 private:
  // By value, so that the counter's own address is never taken (see BigUnsigned).
  static BigInteger incrementedNegative(BigInteger v);
  static bool lessSlow(const BigInteger& a, const BigInteger& b) noexcept {
    if (a.sign_ != b.sign_) return a.sign_ < b.sign_;
    return a.sign_ == negative ? b.mag_ < a.mag_ : a.mag_ < b.mag_;
  }

  Sign sign_;
  BigUnsigned mag_;
};

inline BigInteger operator+(BigInteger a, const BigInteger& b) { return a += b; }
inline BigInteger operator-(BigInteger a, const BigInteger& b) { return a -= b; }
inline BigInteger operator*(BigInteger a, const BigInteger& b) { return a *= b; }
inline BigInteger operator/(BigInteger a, const BigInteger& b) { return a /= b; }
inline BigInteger operator%(BigInteger a, const BigInteger& b) { return a %= b; }

// Decimal text: an optional "-" or "+", then at least one digit. Raises PreconditionError
// for anything else.
BigInteger stringToBigInteger(const std::string& text);
// "-" for a negative value, then the decimal digits of the magnitude; "0" for zero.
std::string bigIntegerToString(const BigInteger& x);
std::ostream& operator<<(std::ostream& out, const BigInteger& x);

}  // namespace kalvex

namespace kalvex {

// a / b for a division known to leave no remainder (GMP's exact division, faster than /).
// Raises PreconditionError for b == 0; the result is unspecified when b does not divide a.
BigInteger divideExact(const BigInteger& a, const BigInteger& b);

}  // namespace kalvex
