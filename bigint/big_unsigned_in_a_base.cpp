/*
 * Converts between an integer and its digits in a base, leaving the radix arithmetic to GMP and
 * passing through text in both directions. The constructors check the base and store digits
 * without leading zeros, so an empty list means zero, and both conversion operators test for that
 * first.
 */
#include "bigint/big_unsigned_in_a_base.h"

#include <algorithm>

#include "bigint/precondition_error.h"

namespace kalvex {

namespace {

void checkBase(BigUnsignedInABase::Base base) {
  if (base < 2 || base > 36) throw PreconditionError("BigUnsignedInABase: the base must lie from 2 to 36");
}

// Gives letters their value up to 35 whatever the base, so the parser must still compare it with
// the base.
int symbolValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

}  // namespace

BigUnsignedInABase::BigUnsignedInABase(const BigUnsigned& x, Base base) : base_(base) {
  checkBase(base);
  if (x.isZero()) return;
  MpzScratch scratch;
  mpz_srcptr z = x.mpzView(scratch);
  // GMP asks for two extra bytes, for a sign and the terminator. The size estimate can also be one
  // too high, hence the trim to the real length below.
  std::string text(mpz_sizeinbase(z, static_cast<int>(base)) + 2, '\0');
  mpz_get_str(text.data(), static_cast<int>(base), z);
  text.resize(std::char_traits<char>::length(text.data()));
  digits_.reserve(text.size());
  for (auto it = text.rbegin(); it != text.rend(); ++it) digits_.push_back(static_cast<Digit>(symbolValue(*it)));
}

BigUnsignedInABase::BigUnsignedInABase(const std::string& text, Base base) : base_(base) {
  checkBase(base);
  digits_.reserve(text.size());
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    int v = symbolValue(*it);
    if (v < 0) throw PreconditionError("BigUnsignedInABase: bad symbol in the digit text");
    // In base 8 the symbol '8' has value 8 and is refused here.
    if (static_cast<Base>(v) >= base) throw PreconditionError("BigUnsignedInABase: a digit is not below the base");
    digits_.push_back(static_cast<Digit>(v));
  }
  while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
}

BigUnsignedInABase::operator std::string() const {
  if (digits_.empty()) return "0";
  std::string text(digits_.size(), '0');
  std::transform(digits_.rbegin(), digits_.rend(), text.begin(),
                 [](Digit d) { return static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)); });
  return text;
}

BigUnsignedInABase::operator BigUnsigned() const {
  if (digits_.empty()) return BigUnsigned();
  std::string text = static_cast<std::string>(*this);
  mpz_t z;
  mpz_init(z);
  mpz_set_str(z, text.c_str(), static_cast<int>(base_));
  BigUnsigned result;
  // Adopting leaves z initialised, so it still has to be cleared.
  result.adoptMpz(z);
  mpz_clear(z);
  return result;
}

}  // namespace kalvex
