#include "bigint/big_unsigned.h"

#include <ostream>

#include "bigint/big_unsigned_in_a_base.h"
#include "bigint/tagged_word.h"
#include "bigint/precondition_error.h"

namespace kalvex {

using detail::wordOf;

BigUnsigned BigUnsigned::fromMpz(mpz_srcptr z) {
  if (mpz_sgn(z) < 0) throw PreconditionError("BigUnsigned::fromMpz: negative value");
  TempMpz t;
  mpz_set(t.z, z);
  BigUnsigned result;
  result.adoptMpz(t.z);
  return result;
}

mpz_srcptr BigUnsigned::mpzView(MpzScratch& scratch) const noexcept { return detail::viewOf(word_, scratch); }

void BigUnsigned::adoptMpz(mpz_ptr z) noexcept {
  if (!isInline()) release(word_);
  word_ = wordOf(z);
}

std::uint64_t BigUnsigned::wordFromUint64Slow(std::uint64_t v) { return detail::wordFromUint64(v); }
std::uint64_t BigUnsigned::copySlow(std::uint64_t word) { return detail::copyHeapWord(word); }
void BigUnsigned::release(std::uint64_t word) noexcept { detail::releaseHeapWord(word); }

int BigUnsigned::compareSlow(std::uint64_t a, std::uint64_t b) noexcept {
  // Values that fit inline are always inline, so an inline value is the smaller one.
  if (detail::isInlineWord(a)) return -1;
  if (detail::isInlineWord(b)) return 1;
  int c = mpz_cmp(detail::heapOf(a), detail::heapOf(b));
  return (c > 0) - (c < 0);
}

bool BigUnsigned::fitsUint64() const noexcept { return isInline() || mpz_size(heap()) == 1; }

std::uint64_t BigUnsigned::toUint64() const {
  if (isInline()) return word_;
  if (!fitsUint64()) throw PreconditionError("BigUnsigned::toUint64: value does not fit in 64 bits");
  return mpz_getlimbn(heap(), 0);
}

std::uint32_t BigUnsigned::toUint32() const {
  if (!isInline() || word_ > 0xFFFFFFFFu) {
    throw PreconditionError("BigUnsigned::toUint32: value does not fit in 32 bits");
  }
  return static_cast<std::uint32_t>(word_);
}

std::uint64_t BigUnsigned::incrementSlow(std::uint64_t word) {
  if (detail::isInlineWord(word)) return wordFromUint64Slow(kInlineMax + 1);  // exactly kInlineMax: it leaves the word
  mpz_add_ui(detail::heapOf(word), detail::heapOf(word), 1);
  return word;
}

BigUnsigned& BigUnsigned::operator--() {
  if (isInline()) {
    if (word_ == 0) throw PreconditionError("BigUnsigned::operator --: cannot decrement an unsigned zero");
    --word_;
    return *this;
  }
  TempMpz t;
  mpz_sub_ui(t.z, heap(), 1);
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator+=(const BigUnsigned& b) {
  if (isInline() && b.isInline()) {
    std::uint64_t sum = word_ + b.word_;  // both below 2^63: no wrap
    word_ = sum <= kInlineMax ? sum : wordFromUint64Slow(sum);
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
    word_ -= b.word_;
    return *this;
  }
  MpzScratch sb;
  TempMpz t;
  mpz_sub(t.z, heap(), b.mpzView(sb));
  adoptMpz(t.z);
  return *this;
}

BigUnsigned& BigUnsigned::operator*=(const BigUnsigned& b) {
  if (isInline() && b.isInline()) {
    std::uint64_t p;
    if (!__builtin_mul_overflow(word_, b.word_, &p) && p <= kInlineMax) {
      word_ = p;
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
    const std::uint64_t quotient = word_ / b.word_;
    word_ %= b.word_;
    q = BigUnsigned(quotient);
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
