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

  BigInteger() noexcept : word_(0) {}
  BigInteger(std::uint32_t v) noexcept : word_(v) {}  // NOLINT: implicit like the integer it holds
  BigInteger(std::int32_t v) : word_(v >= 0 ? static_cast<std::uint64_t>(v) : wordFromInt64Slow(v)) {}  // NOLINT
  explicit BigInteger(std::uint64_t v) : word_(v <= kInlineMax ? v : wordFromUint64Slow(v)) {}
  explicit BigInteger(std::int64_t v)
      : word_(v >= 0 ? static_cast<std::uint64_t>(v) : wordFromInt64Slow(v)) {}
  // The magnitude with a sign; a zero magnitude gives zero whatever the sign asked.
  BigInteger(const BigUnsigned& magnitude, Sign sign);
  explicit BigInteger(const BigUnsigned& magnitude) : BigInteger(magnitude, positive) {}
  static BigInteger fromMpz(mpz_srcptr z);

  BigInteger(const BigInteger& o) : word_(o.isInline() ? o.word_ : copySlow(o.word_)) {}
  BigInteger(BigInteger&& o) noexcept : word_(o.word_) { o.word_ = 0; }
  BigInteger& operator=(const BigInteger& o) {
    if (this != &o) {
      if (isInline() && o.isInline()) {
        word_ = o.word_;
      } else {
        BigInteger copy(o);
        swap(copy);
      }
    }
    return *this;
  }
  BigInteger& operator=(BigInteger&& o) noexcept {
    swap(o);
    return *this;
  }
  ~BigInteger() {
    if (!isInline()) release(word_);
  }
  void swap(BigInteger& o) noexcept {
    std::uint64_t t = word_;
    word_ = o.word_;
    o.word_ = t;
  }

  // True when the value lives in the word itself: it is non-negative and below 2^63.
  bool isInline() const noexcept { return (word_ >> 63) == 0; }
  bool isZero() const noexcept { return word_ == 0; }
  Sign sign() const noexcept {
    if (isInline()) return word_ != 0 ? positive : zero;
    return signSlow(word_);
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
    if (word_ < kInlineMax) [[likely]] {  // an inline value whose successor is inline too
      ++word_;
    } else {
      word_ = incrementSlow(word_);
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
    if (((a.word_ | b.word_) >> 63) == 0) return (a.word_ > b.word_) - (a.word_ < b.word_);
    return compareSlow(a.word_, b.word_);
  }
  friend bool operator==(const BigInteger& a, const BigInteger& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) return a.word_ == b.word_;
    return compareSlow(a.word_, b.word_) == 0;
  }
  friend bool operator<(const BigInteger& a, const BigInteger& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) [[likely]] return a.word_ < b.word_;
    return compareSlow(a.word_, b.word_) < 0;
  }
  friend bool operator!=(const BigInteger& a, const BigInteger& b) noexcept { return !(a == b); }
  friend bool operator>(const BigInteger& a, const BigInteger& b) noexcept { return b < a; }
  friend bool operator<=(const BigInteger& a, const BigInteger& b) noexcept { return !(b < a); }
  friend bool operator>=(const BigInteger& a, const BigInteger& b) noexcept { return !(a < b); }

 private:
  // The slow paths take and return words, never `this`: a value whose address is never
  // taken can live in registers, which keeps the worker's counter off the stack.
  static std::uint64_t wordFromUint64Slow(std::uint64_t v);
  static std::uint64_t wordFromInt64Slow(std::int64_t v);
  static std::uint64_t copySlow(std::uint64_t word);
  static std::uint64_t incrementSlow(std::uint64_t word);
  static void release(std::uint64_t word) noexcept;
  static Sign signSlow(std::uint64_t word) noexcept;
  static int compareSlow(std::uint64_t a, std::uint64_t b) noexcept;

  std::uint64_t word_;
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
