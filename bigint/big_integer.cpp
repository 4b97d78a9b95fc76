#include "bigint/big_integer.h"

#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/temp_mpz.h"
#include "bigint/precondition_error.h"

namespace kalvex {

using detail::TempMpz;

BigInteger::BigInteger(std::int64_t v)
    : sign_(v > 0 ? positive : (v < 0 ? negative : zero)),
      mag_(v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)) {}

BigInteger::BigInteger(const BigUnsigned& magnitude, Sign sign)
    : sign_(magnitude.isZero() ? zero : sign), mag_(magnitude) {
  if (sign_ == zero) mag_ = BigUnsigned();
}

BigInteger BigInteger::fromMpz(mpz_srcptr z) {
  TempMpz t;
  mpz_set(t.z, z);
  BigInteger result;
  result.adoptMpz(t.z);
  return result;
}

std::uint64_t BigInteger::toUint64() const {
  if (sign_ == negative) throw PreconditionError("BigInteger::toUint64: negative value");
  return mag_.toUint64();
}

std::uint32_t BigInteger::toUint32() const {
  if (sign_ == negative) throw PreconditionError("BigInteger::toUint32: negative value");
  return mag_.toUint32();
}

mpz_srcptr BigInteger::mpzView(MpzScratch& scratch) const noexcept {
  mpz_srcptr m = mag_.mpzView(scratch);
  if (sign_ != negative) return m;
  // The negation shares the magnitude's limbs.
  return mpz_roinit_n(&scratch.z, mpz_limbs_read(m), -static_cast<mp_size_t>(mpz_size(m)));
}

void BigInteger::adoptMpz(mpz_ptr z) noexcept {
  int s = mpz_sgn(z);
  sign_ = s > 0 ? positive : (s < 0 ? negative : zero);
  mpz_abs(z, z);
  mag_.adoptMpz(z);
}

BigInteger BigInteger::incrementedNegative(BigInteger v) {
  --v.mag_;
  if (v.mag_.isZero()) v.sign_ = zero;
  return v;
}

BigInteger& BigInteger::operator--() {
  if (sign_ == positive) {
    --mag_;
    if (mag_.isZero()) sign_ = zero;
  } else {
    ++mag_;
    sign_ = negative;
  }
  return *this;
}

BigInteger& BigInteger::operator+=(const BigInteger& b) {
  if (sign_ != negative && b.sign_ != negative) {
    mag_ += b.mag_;
    if (!mag_.isZero()) sign_ = positive;
    return *this;
  }
  MpzScratch sa, sb;
  TempMpz t;
  mpz_add(t.z, mpzView(sa), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

BigInteger& BigInteger::operator-=(const BigInteger& b) {
  if (sign_ != negative && b.sign_ != negative && !(mag_ < b.mag_)) {
    mag_ -= b.mag_;
    if (mag_.isZero()) sign_ = zero;
    return *this;
  }
  MpzScratch sa, sb;
  TempMpz t;
  mpz_sub(t.z, mpzView(sa), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

BigInteger& BigInteger::operator*=(const BigInteger& b) {
  Sign s = static_cast<Sign>(sign_ * b.sign_);
  mag_ *= b.mag_;
  sign_ = s;
  return *this;
}

void BigInteger::divideWithRemainder(const BigInteger& b, BigInteger& q) {
  if (b.isZero()) throw PreconditionError("BigInteger::divideWithRemainder: division by zero");
  if (&q == this) {
    throw PreconditionError("BigInteger::divideWithRemainder: quotient and remainder must be distinct");
  }
  if (sign_ != negative && b.sign_ == positive) {
    BigUnsigned quotient;
    mag_.divideWithRemainder(b.mag_, quotient);
    if (mag_.isZero()) sign_ = zero;
    q = BigInteger(quotient);
    return;
  }
  MpzScratch sa, sb;
  TempMpz tq, tr;
  mpz_fdiv_qr(tq.z, tr.z, mpzView(sa), b.mpzView(sb));
  q.adoptMpz(tq.z);
  adoptMpz(tr.z);
}

BigInteger& BigInteger::operator/=(const BigInteger& b) {
  if (b.isZero()) throw PreconditionError("BigInteger::operator /: division by zero");
  BigInteger q;
  divideWithRemainder(b, q);
  *this = std::move(q);
  return *this;
}

BigInteger& BigInteger::operator%=(const BigInteger& b) {
  if (b.isZero()) throw PreconditionError("BigInteger::operator %: division by zero");
  BigInteger q;
  divideWithRemainder(b, q);
  return *this;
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

std::string bigIntegerToString(const BigInteger& x) {
  std::string digits = static_cast<std::string>(BigUnsignedInABase(x.magnitude(), 10));
  return x.sign() == BigInteger::negative ? "-" + digits : digits;
}

std::ostream& operator<<(std::ostream& out, const BigInteger& x) {
  if (x.sign() == BigInteger::negative) out << '-';
  return out << x.magnitude();
}

}  // namespace kalvex

namespace kalvex {

BigInteger divideExact(const BigInteger& a, const BigInteger& b) {
  if (b.isZero()) throw PreconditionError("divideExact: division by zero");
  MpzScratch sa, sb;
  mpz_t q;
  mpz_init(q);
  mpz_divexact(q, a.mpzView(sa), b.mpzView(sb));
  BigInteger result;
  result.adoptMpz(q);
  mpz_clear(q);
  return result;
}

}  // namespace kalvex
