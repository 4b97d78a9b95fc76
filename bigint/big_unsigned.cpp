#include "bigint/big_unsigned.h"

#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/precondition_error.h"

namespace kalvex {

BigUnsigned BigUnsigned::fromMpz(mpz_srcptr z) {
  if (mpz_sgn(z) < 0) throw PreconditionError("BigUnsigned::fromMpz: negative value");
  TempMpz t;
  mpz_set(t.z, z);
  BigUnsigned result;
  result.adoptMpz(t.z);
  return result;
}

mpz_srcptr BigUnsigned::mpzView(MpzScratch& scratch) const noexcept { return word_.view(scratch); }

void BigUnsigned::adoptMpz(mpz_ptr z) noexcept { word_.adopt(z); }

bool BigUnsigned::fitsUint64() const noexcept { return isInline() || mpz_size(word_.heap()) == 1; }

std::uint64_t BigUnsigned::toUint64() const {
  if (isInline()) return word_.raw();
  if (!fitsUint64()) throw PreconditionError("BigUnsigned::toUint64: value does not fit in 64 bits");
  return mpz_getlimbn(word_.heap(), 0);
}

std::uint32_t BigUnsigned::toUint32() const {
  if (!isInline() || word_.raw() > 0xFFFFFFFFu) {
    throw PreconditionError("BigUnsigned::toUint32: value does not fit in 32 bits");
  }
  return static_cast<std::uint32_t>(word_.raw());
}

BigUnsigned& BigUnsigned::operator--() {
  if (isInline()) {
    if (isZero()) throw PreconditionError("BigUnsigned::operator --: cannot decrement an unsigned zero");
    word_.reset(word_.raw() - 1);
    return *this;
  }
  TempMpz t;
  mpz_sub_ui(t.z, word_.heap(), 1);
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator+=(const BigUnsigned& b) {
  if (isInline() && b.isInline()) {
    word_.reset(detail::wordFromUint64(word_.raw() + b.word_.raw()));  // both below 2^63: no wrap
    return *this;
  }
  MpzScratch sa, sb;
  TempMpz t;
  mpz_add(t.z, mpzView(sa), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator-=(const BigUnsigned& b) {
  if (*this < b) throw PreconditionError("BigUnsigned::operator -=: negative result in unsigned calculation");
  if (isInline()) {  // then b is inline too
    word_.reset(word_.raw() - b.word_.raw());
    return *this;
  }
  MpzScratch sb;
  TempMpz t;
  mpz_sub(t.z, word_.heap(), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator*=(const BigUnsigned& b) {
  if (isInline() && b.isInline()) {
    std::uint64_t p;
    if (!__builtin_mul_overflow(word_.raw(), b.word_.raw(), &p) && p <= kInlineMax) {
      word_.reset(p);
      return *this;
    }
  }
  MpzScratch sa, sb;
  TempMpz t;
  mpz_mul(t.z, mpzView(sa), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

void BigUnsigned::divideWithRemainder(const BigUnsigned& b, BigUnsigned& q) {
  if (b.isZero()) throw PreconditionError("BigUnsigned::divideWithRemainder: division by zero");
  if (&q == this) {
    throw PreconditionError("BigUnsigned::divideWithRemainder: quotient and remainder must be distinct");
  }
  if (isInline() && b.isInline()) {
    // Both results before either is stored: q may be the divisor itself.
    const std::uint64_t quotient = word_.raw() / b.word_.raw();
    word_.reset(word_.raw() % b.word_.raw());
    q.word_.reset(quotient);
    return;
  }
  MpzScratch sa, sb;
  TempMpz tq, tr;
  mpz_tdiv_qr(tq.z, tr.z, mpzView(sa), b.mpzView(sb));
  q.adoptMpz(tq.z);
  adoptMpz(tr.z);
}

BigUnsigned& BigUnsigned::operator/=(const BigUnsigned& b) {
  if (b.isZero()) throw PreconditionError("BigUnsigned::operator /: division by zero");
  BigUnsigned q;
  divideWithRemainder(b, q);
  swap(q);  // q now holds the remainder, which is dropped
  return *this;
}

BigUnsigned& BigUnsigned::operator%=(const BigUnsigned& b) {
  if (b.isZero()) throw PreconditionError("BigUnsigned::operator %: division by zero");
  BigUnsigned q;
  divideWithRemainder(b, q);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const BigUnsigned& x) {
  return out << static_cast<std::string>(BigUnsignedInABase(x, 10));
}

}  // namespace kalvex
