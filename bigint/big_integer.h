#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "bigint/big_unsigned.h"

namespace kalvex {

// A signed integer of any size, seen as a sign (-1, 0 or +1) and a magnitude; zero has sign 0.
//
// Stored in one word: a non-negative value below 2^63 inline, every other value (a negative
// one, or one of 2^63 and more) in a heap mpz whose address the word keeps, tagged. Counts
// and ranks are never negative, so the prefix increment and the comparisons of the worker's
// rank counter are the same few inline instructions as a uint64_t's.
class BigInteger {
 public:
  enum Sign : int { negative = -1, zero = 0, positive = 1 };
  static constexpr std::uint64_t kInlineMax = BigUnsigned::kInlineMax;

  BigInteger() noexcept = default;
  BigInteger(std::uint32_t v) noexcept : word_(v) {}  // NOLINT: implicit like the integer it holds
  BigInteger(std::int32_t v) : BigInteger(std::int64_t{v}) {}  // NOLINT
  explicit BigInteger(std::uint64_t v) : word_(v <= kInlineMax ? v : detail::wordFromUint64(v)) {}
  explicit BigInteger(std::int64_t v)
      : word_(v >= 0 ? static_cast<std::uint64_t>(v) : wordFromNegative(v)) {}
  // The magnitude with a sign; a zero magnitude gives zero whatever the sign asked.
  BigInteger(const BigUnsigned& magnitude, Sign sign);
  explicit BigInteger(const BigUnsigned& magnitude) : BigInteger(magnitude, positive) {}
  static BigInteger fromMpz(mpz_srcptr z);

  void swap(BigInteger& o) noexcept { word_.swap(o.word_); }

  // True when the value lives in the word itself: it is non-negative and below 2^63.
  bool isInline() const noexcept { return word_.isInline(); }
  bool isZero() const noexcept { return word_.isZero(); }
  Sign sign() const noexcept {
    if (isInline()) return isZero() ? zero : positive;
    return mpz_sgn(word_.heap()) < 0 ? negative : positive;  // a heap value is never zero
  }
  BigUnsigned magnitude() const;

  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  // A read-only GMP view, valid while both *this and scratch live unchanged.
  mpz_srcptr mpzView(MpzScratch& scratch) const noexcept;
  // Replaces the value with z's, stealing its limbs where it can; z stays the caller's to clear.
  void adoptMpz(mpz_ptr z) noexcept;

  BigInteger& operator++() {
    word_.increment();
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

  friend int compare(const BigInteger& a, const BigInteger& b) noexcept { return compare(a.word_, b.word_); }
  friend bool operator==(const BigInteger& a, const BigInteger& b) noexcept { return a.word_ == b.word_; }
  friend bool operator<(const BigInteger& a, const BigInteger& b) noexcept { return a.word_ < b.word_; }
  friend bool operator!=(const BigInteger& a, const BigInteger& b) noexcept { return !(a == b); }
  friend bool operator>(const BigInteger& a, const BigInteger& b) noexcept { return b < a; }
  friend bool operator<=(const BigInteger& a, const BigInteger& b) noexcept { return !(b < a); }
  friend bool operator>=(const BigInteger& a, const BigInteger& b) noexcept { return !(a < b); }

 private:
  static std::uint64_t wordFromNegative(std::int64_t v);

  detail::TaggedWord word_;
};

inline BigInteger operator+(BigInteger a, const BigInteger& b) { return a += b; }
inline BigInteger operator-(BigInteger a, const BigInteger& b) { return a -= b; }
inline BigInteger operator*(BigInteger a, const BigInteger& b) { return a *= b; }
inline BigInteger operator/(BigInteger a, const BigInteger& b) { return a /= b; }
inline BigInteger operator%(BigInteger a, const BigInteger& b) { return a %= b; }

// a / b for a division known to leave no remainder (GMP's exact division, faster than /).
// Raises PreconditionError for b == 0; the result is unspecified when b does not divide a.
BigInteger divideExact(const BigInteger& a, const BigInteger& b);

// Decimal text: an optional "-" or "+", then at least one digit. Raises PreconditionError
// for anything else.
BigInteger stringToBigInteger(const std::string& text);
// "-" for a negative value, then the decimal digits of the magnitude; "0" for zero.
std::string bigIntegerToString(const BigInteger& x);
std::ostream& operator<<(std::ostream& out, const BigInteger& x);

// The version of the GMP library linked in, as it reports itself ("6.2.1").
std::string gmpVersion();

}  // namespace kalvex
