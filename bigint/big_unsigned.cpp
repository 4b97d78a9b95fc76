/*
 * Holds the conversions and checked operations that the header leaves out: import from GMP,
 * narrowing to machine integers, decrement, subtraction and decimal output. Preconditions are
 * tested before the stored word changes, so a call that raises PreconditionError leaves the value
 * as it was.
 */
#include "bigint/big_unsigned.h"

#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/precondition_error.h"

namespace kalvex {

BigUnsigned BigUnsigned::fromMpz(mpz_srcptr z) {
  if (mpz_sgn(z) < 0) throw PreconditionError("BigUnsigned::fromMpz: negative value");
  // Adopting may steal the limbs, so it works on a copy and z keeps its value.
  TempMpz t;
  mpz_set(t.z, z);
  BigUnsigned result;
  result.adoptMpz(t.z);
  return result;
}

// A heap value of one limb lies from 2^63 to 2^64 - 1.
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
  // Adopting stores 2^63 - 1 inline again when the value was 2^63.
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator-=(const BigUnsigned& b) {
  // Without this check subtractWords would return a negative heap value.
  if (*this < b) throw PreconditionError("BigUnsigned::operator -=: negative result in unsigned calculation");
  word_.reset(detail::subtractWords(word_.raw(), b.word_.raw()));
  return *this;
}

std::ostream& operator<<(std::ostream& out, const BigUnsigned& x) {
  return out << static_cast<std::string>(BigUnsignedInABase(x, 10));
}

}  // namespace kalvex
