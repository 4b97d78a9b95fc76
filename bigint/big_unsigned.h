#pragma once

#include <gmp.h>

#include <cstdint>
#include <iosfwd>

#include "tagged_word.h"

namespace kalvex {

// A non-negative integer of any size.
//
// Values below 2^63 live inline in one word; larger ones in a heap mpz whose address is
// kept, tagged, in the same word. Every operation leaves a value that fits inline stored
// inline, so incrementing and comparing small values never leaves this header.
class BigUnsigned : public detail::TaggedInteger<BigUnsigned, mpz_tdiv_qr> {
 public:
  static constexpr const char* kClassName = "BigUnsigned";

  BigUnsigned() noexcept = default;
  BigUnsigned(std::uint32_t v) noexcept : TaggedInteger(v) {}  // NOLINT: implicit like the integer it holds
  explicit BigUnsigned(std::uint64_t v) : TaggedInteger(v <= kInlineMax ? v : detail::wordFromUint64(v)) {}
  // Copies the value of z, which must not be negative.
  static BigUnsigned fromMpz(mpz_srcptr z);

  void swap(BigUnsigned& o) noexcept { word_.swap(o.word_); }

  bool fitsUint64() const noexcept;
  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  // Raises PreconditionError when the value is zero.
  BigUnsigned& operator--();
  // Raises PreconditionError when b > *this.
  BigUnsigned& operator-=(const BigUnsigned& b);
  // The division truncates (see TaggedInteger).
};

inline BigUnsigned operator+(BigUnsigned a, const BigUnsigned& b) { return a += b; }
inline BigUnsigned operator-(BigUnsigned a, const BigUnsigned& b) { return a -= b; }
inline BigUnsigned operator*(BigUnsigned a, const BigUnsigned& b) { return a *= b; }
inline BigUnsigned operator/(BigUnsigned a, const BigUnsigned& b) { return a /= b; }
inline BigUnsigned operator%(BigUnsigned a, const BigUnsigned& b) { return a %= b; }

// Writes the decimal digits.
std::ostream& operator<<(std::ostream& out, const BigUnsigned& x);

}  // namespace kalvex
