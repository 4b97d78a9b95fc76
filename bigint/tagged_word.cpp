/*
 * Builds, copies, frees and computes with one-word integers, turning to GMP when the inline form
 * is not enough. GMP results land in a TempMpz and pass through wordOf, which picks inline or heap
 * storage. A returned heap word belongs to the caller; operands are borrowed, except that
 * incrementWord consumes its word.
 */
#include "bigint/tagged_word.h"

#include <exception>
#include <new>
#include <string>

#include "bigint/precondition_error.h"

namespace kalvex::detail {

std::uint64_t wordOf(mpz_ptr z) {
  if (mpz_sgn(z) >= 0 && mpz_size(z) <= 1 && mpz_getlimbn(z, 0) <= kInlineMax) return mpz_getlimbn(z, 0);
  mpz_ptr heap = new (std::nothrow) __mpz_struct;
  // TaggedWord::adopt calls this and is noexcept, so an exception could not get past it anyway.
  if (heap == nullptr) std::terminate();
  *heap = *z;  // steals the limbs
  // Gives z a fresh zero, so the caller's clear does not free the limbs that heap now owns.
  mpz_init(z);
  // The struct's address is even, so the shift loses no set bit; heapOf shifts back and drops the
  // tag.
  return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(heap)) >> 1) | (std::uint64_t{1} << 63);
}

std::uint64_t wordFromUint64(std::uint64_t v) {
  if (v <= kInlineMax) return v;
  TempMpz t;
  mpz_import(t.z, 1, -1, sizeof v, 0, 0, &v);  // not mpz_set_ui: long is 32 bits on Windows
  return wordOf(t.z);
}

std::uint64_t copyHeapWord(std::uint64_t word) {
  TempMpz t;
  mpz_set(t.z, heapOf(word));
  return wordOf(t.z);
}

void releaseHeapWord(std::uint64_t word) noexcept {
  mpz_ptr z = heapOf(word);
  mpz_clear(z);
  delete z;
}

std::uint64_t incrementWord(std::uint64_t word) {
  if (!isInlineWord(word) && mpz_sgn(heapOf(word)) > 0) {
    mpz_add_ui(heapOf(word), heapOf(word), 1);  // in place: it stays at 2^63 or more
    return word;
  }
  MpzScratch s;
  TempMpz t;
  mpz_add_ui(t.z, viewOf(word, s), 1);
  // Released after the addition, because the view points into this heap value. A word holding -1
  // gets here and becomes inline 0.
  if (!isInlineWord(word)) releaseHeapWord(word);
  return wordOf(t.z);
}

int compareWords(std::uint64_t a, std::uint64_t b) noexcept {
  MpzScratch sa, sb;
  const int c = mpz_cmp(viewOf(a, sa), viewOf(b, sb));
  return (c > 0) - (c < 0);
}

namespace {

// op on GMP views of a and b, into a new word.
template <class Op>
std::uint64_t viaGmp(std::uint64_t a, std::uint64_t b, Op op) {
  MpzScratch sa, sb;
  TempMpz t;
  op(t.z, viewOf(a, sa), viewOf(b, sb));
  return wordOf(t.z);
}

}  // namespace

std::uint64_t addWords(std::uint64_t a, std::uint64_t b) {
  if (isInlineWord(a) && isInlineWord(b)) return wordFromUint64(a + b);  // both below 2^63: no wrap
  return viaGmp(a, b, mpz_add);
}

std::uint64_t subtractWords(std::uint64_t a, std::uint64_t b) {
  // With a below b, as in 3 - 5, GMP yields a negative value, which wordOf keeps on the heap.
  if (isInlineWord(a) && isInlineWord(b) && a >= b) return a - b;
  return viaGmp(a, b, mpz_sub);
}

std::uint64_t multiplyWords(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  // 2^32 * 2^31 = 2^63 fits 64 bits but would set the tag bit, so the product is also held to
  // kInlineMax.
  if (isInlineWord(a) && isInlineWord(b) && !__builtin_mul_overflow(a, b, &p) && p <= kInlineMax) return p;
  return viaGmp(a, b, mpz_mul);
}

void divideWords(std::uint64_t a, std::uint64_t b, GmpDivide divide, std::uint64_t* quotient,
                 std::uint64_t* remainder) {
  if (isInlineWord(a) && isInlineWord(b)) {  // both non-negative: every rounding agrees
    if (quotient != nullptr) *quotient = a / b;
    if (remainder != nullptr) *remainder = a % b;
    return;
  }
  MpzScratch sa, sb;
  TempMpz q, r;
  divide(q.z, r.z, viewOf(a, sa), viewOf(b, sb));
  // A result nobody asked for stays in its TempMpz and is freed there.
  if (quotient != nullptr) *quotient = wordOf(q.z);
  if (remainder != nullptr) *remainder = wordOf(r.z);
}

void throwDivisionByZero(const char* className, const char* operation) {
  throw PreconditionError(std::string(className) + "::" + operation + ": division by zero");
}

void throwSameQuotientAndRemainder(const char* className) {
  throw PreconditionError(std::string(className) + "::divideWithRemainder: quotient and remainder must be distinct");
}

}  // namespace kalvex::detail
