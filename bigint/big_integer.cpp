/*
 * Moves values between the tagged word and GMP. Operations that need GMP work in a temporary mpz
 * and hand it to adopt or adoptMpz, which settle the stored form, while conversions to machine
 * integers and doubles first ask isInline, because the raw word is the value itself only then.
 * Decimal text passes through BigUnsignedInABase as a bare magnitude, so the sign is split off and
 * put back here.
 */
#include "bigint/big_integer.h"

#include <cmath>
#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/precondition_error.h"

namespace kalvex {

std::uint64_t BigInteger::wordFromNegative(std::int64_t v) {
  // Unsigned subtraction is defined for the lowest int64_t too, where -v would overflow: -2^63
  // gives the magnitude 2^63.
  std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(v);
  TempMpz t;
  mpz_import(t.z, 1, -1, sizeof magnitude, 0, 0, &magnitude);
  mpz_neg(t.z, t.z);
  return detail::wordOf(t.z);
}

BigInteger::BigInteger(const BigUnsigned& magnitude, Sign sign) {
  MpzScratch s;
  TempMpz t;
  mpz_set(t.z, magnitude.mpzView(s));
  if (sign == negative) mpz_neg(t.z, t.z);
  word_.adopt(t.z);
}

BigInteger BigInteger::fromMpz(mpz_srcptr z) {
  TempMpz t;
  mpz_set(t.z, z);
  BigInteger result;
  result.adoptMpz(t.z);
  return result;
}

double toDouble(const BigInteger& x) {
  if (x.isInline()) return static_cast<double>(x.toUint64());
  MpzScratch scratch;
  mpz_srcptr z = x.mpzView(scratch);
  const std::size_t bits = mpz_sizeinbase(z, 2);
  TempMpz magnitude;
  mpz_abs(magnitude.z, z);
  // The top 64 bits, with a sticky low bit for any below them: rounding 64 bits with a sticky
  // bit to 53 rounds as the whole value would, and ldexp's scaling is exact (or overflows).
  const std::size_t shift = bits > 64 ? bits - 64 : 0;
  // The lowest set bit lies below the cut exactly when nonzero bits are dropped. 2^65 + 4097 has
  // 66 bits, so shift is 2 and top is 2^63 + 1024, a tie that would round down; the sticky bit
  // makes it 2^63 + 1025, which rounds up and gives 2^65 + 8192.
  const bool sticky = shift != 0 && mpz_scan1(magnitude.z, 0) < shift;
  mpz_tdiv_q_2exp(magnitude.z, magnitude.z, shift);
  std::uint64_t top = 0;
  mpz_export(&top, nullptr, -1, sizeof top, 0, 0, magnitude.z);
  if (sticky) top |= 1;
  const double value = std::ldexp(static_cast<double>(top), static_cast<int>(shift));
  return mpz_sgn(z) < 0 ? -value : value;
}

BigUnsigned BigInteger::magnitude() const {
  if (isInline()) return BigUnsigned(word_.raw());
  TempMpz t;
  mpz_abs(t.z, word_.heap());
  BigUnsigned result;
  result.adoptMpz(t.z);
  return result;
}

std::uint64_t BigInteger::toUint64() const {
  if (isInline()) return word_.raw();
  // A heap value can still fit: 2^63 to 2^64 - 1 pass through magnitude(), whose own check raises
  // for longer ones.
  if (sign() == negative) throw PreconditionError("BigInteger::toUint64: negative value");
  return magnitude().toUint64();
}

std::uint32_t BigInteger::toUint32() const {
  if (!isInline() && sign() == negative) throw PreconditionError("BigInteger::toUint32: negative value");
  // A heap value that gets here is at least 2^63. Its raw word is a tagged address, so isInline
  // must be tested before the comparison.
  if (!isInline() || word_.raw() > 0xFFFFFFFFu) {
    throw PreconditionError("BigInteger::toUint32: value does not fit in 32 bits");
  }
  return static_cast<std::uint32_t>(word_.raw());
}

BigInteger& BigInteger::operator--() {
  word_.reset(detail::subtractWords(word_.raw(), 1));
  return *this;
}

BigInteger& BigInteger::operator-=(const BigInteger& b) {
  // The new word is complete before reset replaces the old one, so x -= x still reads its operand
  // intact.
  word_.reset(detail::subtractWords(word_.raw(), b.word_.raw()));
  return *this;
}

BigInteger divideExact(const BigInteger& a, const BigInteger& b) {
  // GMP treats a zero divisor as a fatal error, so it has to be caught before the call.
  if (b.isZero()) throw PreconditionError("divideExact: division by zero");
  BigInteger result;
  MpzScratch sa, sb;
  TempMpz q;
  mpz_divexact(q.z, a.mpzView(sa), b.mpzView(sb));
  result.adoptMpz(q.z);
  return result;
}

BigInteger stringToBigInteger(const std::string& text) {
  std::size_t start = 0;
  BigInteger::Sign sign = BigInteger::positive;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text[0] == '-' ? BigInteger::negative : BigInteger::positive;
    start = 1;
  }
  if (start == text.size()) throw PreconditionError("stringToBigInteger: the text holds no digits");
  BigUnsignedInABase digits(text.substr(start), 10);
  return BigInteger(static_cast<BigUnsigned>(digits), sign);
}

std::string gmpVersion() { return gmp_version; }

std::string bigIntegerToString(const BigInteger& x) {
  std::string digits = static_cast<std::string>(BigUnsignedInABase(x.magnitude(), 10));
  return x.sign() == BigInteger::negative ? "-" + digits : digits;
}

std::ostream& operator<<(std::ostream& out, const BigInteger& x) {
  if (x.sign() == BigInteger::negative) out << '-';
  return out << x.magnitude();
}

}  // namespace kalvex
