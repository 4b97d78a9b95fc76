#pragma once

#if __cplusplus < 202002L
#error "Kalvex's headers need C++20 or later: compile with -std=c++20 (or c++23)"
#endif

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

#include "big_unsigned.h"

namespace kalvex {

// A signed integer of any size, seen as a sign (-1, 0 or +1) and a magnitude; zero has sign 0.
//
// Stored in one word: a non-negative value below 2^63 inline, every other value (a negative
// one, or one of 2^63 and more) in a heap mpz whose address the word keeps, tagged. Counts
// and ranks are never negative, so the prefix increment and the comparisons of the worker's
// rank counter are the same few inline instructions as a uint64_t's.
class BigInteger : public detail::TaggedInteger<BigInteger, mpz_fdiv_qr> {
 public:
  enum Sign : int { negative = -1, zero = 0, positive = 1 };
  static constexpr const char* kClassName = "BigInteger";

  BigInteger() noexcept = default;
  // From any integer type (char and bool aside), implicitly, like the integer it holds: a rank
  // held in a std::uint64_t, a size_t or an int is passed as it is.
  template <class T>
    requires(std::is_integral_v<T> && sizeof(T) <= 8 && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  BigInteger(T v) : TaggedInteger(wordOf(v)) {}  // NOLINT(google-explicit-constructor)
  // The magnitude with a sign; a zero magnitude gives zero whatever the sign asked.
  BigInteger(const BigUnsigned& magnitude, Sign sign);
  explicit BigInteger(const BigUnsigned& magnitude) : BigInteger(magnitude, positive) {}
  static BigInteger fromMpz(mpz_srcptr z);

  void swap(BigInteger& o) noexcept { word_.swap(o.word_); }

  Sign sign() const noexcept {
    if (isInline()) return isZero() ? zero : positive;
    return mpz_sgn(word_.heap()) < 0 ? negative : positive;  // a heap value is never zero
  }
  BigUnsigned magnitude() const;

  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  BigInteger& operator--();
  BigInteger& operator-=(const BigInteger& b);
  // The division rounds toward minus infinity (the integer quotient for a >= 0, b > 0), its
  // remainder zero or of the divisor's sign (see TaggedInteger).

 private:
  static std::uint64_t wordFromNegative(std::int64_t v);
  template <class T>
  static std::uint64_t wordOf(T v) {
    if constexpr (std::is_signed_v<T>) {
      const auto s = static_cast<std::int64_t>(v);
      return s >= 0 ? static_cast<std::uint64_t>(s) : wordFromNegative(s);
    } else {
      const auto u = static_cast<std::uint64_t>(v);
      return u <= detail::kInlineMax ? u : detail::wordFromUint64(u);
    }
  }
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

// The nearest double (ties to even, as a decimal text read by strtod would give): exact below
// 2^53; ±HUGE_VAL (infinity) past the largest double.
double toDouble(const BigInteger& x);

// The version of the GMP library linked in, as it reports itself ("6.2.1").
std::string gmpVersion();

}  // namespace kalvex
