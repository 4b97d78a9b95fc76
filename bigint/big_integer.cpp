#include "bigint/big_integer.h"

#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/precondition_error.h"
#include "bigint/tagged_word.h"

namespace kalvex {

using detail::wordOf;

namespace {

// Runs op on GMP views of a and b into a fresh mpz and returns the word that adopts it.
template <class Op>
std::uint64_t viaGmp(const BigInteger& a, const BigInteger& b, Op op) {
  MpzScratch sa, sb;
  TempMpz t;
  op(t.z, a.mpzView(sa), b.mpzView(sb));
  return wordOf(t.z);
}

}  // namespace

std::uint64_t BigInteger::wordFromUint64Slow(std::uint64_t v) { return detail::wordFromUint64(v); }

std::uint64_t BigInteger::wordFromInt64Slow(std::int64_t v) {
  std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(v);
  TempMpz t;
  mpz_import(t.z, 1, -1, sizeof magnitude, 0, 0, &magnitude);
  mpz_neg(t.z, t.z);
  return wordOf(t.z);
}

std::uint64_t BigInteger::copySlow(std::uint64_t word) { return detail::copyHeapWord(word); }
void BigInteger::release(std::uint64_t word) noexcept { detail::releaseHeapWord(word); }

BigInteger::Sign BigInteger::signSlow(std::uint64_t word) noexcept {
  return mpz_sgn(detail::heapOf(word)) < 0 ? negative : positive;  // a heap value is never zero
}

int BigInteger::compareSlow(std::uint64_t a, std::uint64_t b) noexcept {
  MpzScratch sa, sb;
  int c = mpz_cmp(detail::viewOf(a, sa), detail::viewOf(b, sb));
  return (c > 0) - (c < 0);
}

std::uint64_t BigInteger::incrementSlow(std::uint64_t word) {
  if (!detail::isInlineWord(word) && mpz_sgn(detail::heapOf(word)) > 0) {
    mpz_add_ui(detail::heapOf(word), detail::heapOf(word), 1);  // in place: it stays at 2^63 or more
    return word;
  }
  MpzScratch s;
  TempMpz t;
  mpz_add_ui(t.z, detail::viewOf(word, s), 1);
  if (!detail::isInlineWord(word)) release(word);
  return wordOf(t.z);
}

BigInteger::BigInteger(const BigUnsigned& magnitude, Sign sign) : word_(0) {
  MpzScratch s;
  TempMpz t;
  mpz_set(t.z, magnitude.mpzView(s));
  if (sign == negative) mpz_neg(t.z, t.z);
  word_ = wordOf(t.z);
}

BigInteger BigInteger::fromMpz(mpz_srcptr z) {
  TempMpz t;
  mpz_set(t.z, z);
  BigInteger result;
  result.adoptMpz(t.z);
  return result;
}

BigUnsigned BigInteger::magnitude() const {
  if (isInline()) return BigUnsigned(word_);
  TempMpz t;
  mpz_abs(t.z, detail::heapOf(word_));
  BigUnsigned result;
  result.adoptMpz(t.z);
  return result;
}

std::uint64_t BigInteger::toUint64() const {
  if (isInline()) return word_;
  if (sign() == negative) throw PreconditionError("BigInteger::toUint64: negative value");
  return magnitude().toUint64();
}

std::uint32_t BigInteger::toUint32() const {
  if (!isInline() && sign() == negative) throw PreconditionError("BigInteger::toUint32: negative value");
  if (!isInline() || word_ > 0xFFFFFFFFu) throw PreconditionError("BigInteger::toUint32: value does not fit in 32 bits");
  return static_cast<std::uint32_t>(word_);
}

mpz_srcptr BigInteger::mpzView(MpzScratch& scratch) const noexcept { return detail::viewOf(word_, scratch); }

void BigInteger::adoptMpz(mpz_ptr z) noexcept {
  if (!isInline()) release(word_);
  word_ = wordOf(z);
}

BigInteger& BigInteger::operator--() {
  if (isInline() && word_ != 0) {
    --word_;
    return *this;
  }
  std::uint64_t result = viaGmp(*this, BigInteger(1u), [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_sub(r, a, b); });
  if (!isInline()) release(word_);
  word_ = result;
  return *this;
}

BigInteger& BigInteger::operator+=(const BigInteger& b) {
  if (isInline() && b.isInline()) {
    std::uint64_t sum = word_ + b.word_;  // both below 2^63: no wrap
    word_ = sum <= kInlineMax ? sum : wordFromUint64Slow(sum);
    return *this;
  }
  std::uint64_t result = viaGmp(*this, b, [](mpz_ptr r, mpz_srcptr x, mpz_srcptr y) { mpz_add(r, x, y); });
  if (!isInline()) release(word_);
  word_ = result;
  return *this;
}

BigInteger& BigInteger::operator-=(const BigInteger& b) {
  if (isInline() && b.isInline() && word_ >= b.word_) {
    word_ -= b.word_;
    return *this;
  }
  std::uint64_t result = viaGmp(*this, b, [](mpz_ptr r, mpz_srcptr x, mpz_srcptr y) { mpz_sub(r, x, y); });
  if (!isInline()) release(word_);
  word_ = result;
  return *this;
}

BigInteger& BigInteger::operator*=(const BigInteger& b) {
  if (isInline() && b.isInline()) {
    std::uint64_t p;
    if (!__builtin_mul_overflow(word_, b.word_, &p) && p <= kInlineMax) {
      word_ = p;
      return *this;
    }
  }
  std::uint64_t result = viaGmp(*this, b, [](mpz_ptr r, mpz_srcptr x, mpz_srcptr y) { mpz_mul(r, x, y); });
  if (!isInline()) release(word_);
  word_ = result;
  return *this;
}

void BigInteger::divideWithRemainder(const BigInteger& b, BigInteger& q) {
  if (b.isZero()) throw PreconditionError("BigInteger::divideWithRemainder: division by zero");
  if (&q == this) {
    throw PreconditionError("BigInteger::divideWithRemainder: quotient and remainder must be distinct");
  }
  if (isInline() && b.isInline()) {
    // Both results before either is stored: q may be the divisor itself.
    const std::uint64_t quotient = word_ / b.word_;
    word_ %= b.word_;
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
  swap(q);  // q now holds the remainder, which is dropped
  return *this;
}

BigInteger& BigInteger::operator%=(const BigInteger& b) {
  if (b.isZero()) throw PreconditionError("BigInteger::operator %: division by zero");
  BigInteger q;
  divideWithRemainder(b, q);
  return *this;
}

BigInteger divideExact(const BigInteger& a, const BigInteger& b) {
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
