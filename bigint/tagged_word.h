#pragma once

// The one-word storage that BigUnsigned and BigInteger share, and its one owner: a word with
// its top bit clear is a value below 2^63 held inline; with it set, it is the address (shifted
// right by one) of a heap mpz that holds every other value. Every operation leaves a value
// that fits inline stored inline.
#include <gmp.h>

#include <cstdint>

namespace kalvex {

static_assert(sizeof(mp_limb_t) == 8, "the inline word and GMP's limb are both 64 bits");

// Scratch storage for a read-only GMP view of an inline value; see TaggedWord::view().
struct MpzScratch {
  mp_limb_t limb;
  __mpz_struct z;
};

// RAII for a GMP value a computation works on, such as one a TaggedWord then adopts.
struct TempMpz {
  mpz_t z;
  TempMpz() { mpz_init(z); }
  ~TempMpz() { mpz_clear(z); }
  TempMpz(const TempMpz&) = delete;
  TempMpz& operator=(const TempMpz&) = delete;
};

namespace detail {

inline constexpr std::uint64_t kInlineMax = (std::uint64_t{1} << 63) - 1;

inline bool isInlineWord(std::uint64_t word) noexcept { return (word >> 63) == 0; }
inline mpz_ptr heapOf(std::uint64_t word) noexcept {
  return reinterpret_cast<mpz_ptr>(static_cast<std::uintptr_t>(word << 1));
}
// A read-only GMP view of a word's value, valid while the word and scratch live unchanged.
inline mpz_srcptr viewOf(std::uint64_t word, MpzScratch& scratch) noexcept {
  if (!isInlineWord(word)) return heapOf(word);
  scratch.limb = word;
  return mpz_roinit_n(&scratch.z, &scratch.limb, word != 0 ? 1 : 0);
}

// The slow paths take and return words, never a `this`: a value whose address is never taken
// can live in registers, which is what keeps the worker's rank counter off the stack.

// Moves z's value into a word: inline when it is non-negative and below 2^63, otherwise a new
// heap mpz that steals z's limbs (z is left holding zero, still the caller's to clear).
std::uint64_t wordOf(mpz_ptr z);
std::uint64_t wordFromUint64(std::uint64_t v);
std::uint64_t copyHeapWord(std::uint64_t word);
void releaseHeapWord(std::uint64_t word) noexcept;
// The word of the value plus one; a heap word of a positive value is updated in place.
std::uint64_t incrementWord(std::uint64_t word);
int compareWords(std::uint64_t a, std::uint64_t b) noexcept;

// Arithmetic on words: each returns a new word for the result and leaves its operands as they
// are, so that a result may replace either of them (or both) afterwards.
std::uint64_t addWords(std::uint64_t a, std::uint64_t b);
std::uint64_t subtractWords(std::uint64_t a, std::uint64_t b);
std::uint64_t multiplyWords(std::uint64_t a, std::uint64_t b);
// a / b rounded as GMP's `divide` rounds (mpz_tdiv_qr toward zero, mpz_fdiv_qr toward minus
// infinity), into either or both of quotient and remainder; b must not be zero.
using GmpDivide = void (*)(mpz_ptr quotient, mpz_ptr remainder, mpz_srcptr a, mpz_srcptr b);
void divideWords(std::uint64_t a, std::uint64_t b, GmpDivide divide, std::uint64_t* quotient,
                 std::uint64_t* remainder);

// The word and its heap value, owned: deep copies, a move that steals the limbs, and the
// inline fast paths of comparison and increment.
class TaggedWord {
 public:
  TaggedWord() noexcept : word_(0) {}
  // Takes over a word made by the functions above, or an inline value.
  explicit TaggedWord(std::uint64_t word) noexcept : word_(word) {}
  TaggedWord(const TaggedWord& o) : word_(isInlineWord(o.word_) ? o.word_ : copyHeapWord(o.word_)) {}
  TaggedWord(TaggedWord&& o) noexcept : word_(o.word_) { o.word_ = 0; }
  TaggedWord& operator=(const TaggedWord& o) {
    if (this != &o) {
      if (isInline() && o.isInline()) {
        word_ = o.word_;
      } else {
        TaggedWord copy(o);
        swap(copy);
      }
    }
    return *this;
  }
  TaggedWord& operator=(TaggedWord&& o) noexcept {
    swap(o);
    return *this;
  }
  ~TaggedWord() {
    if (!isInline()) releaseHeapWord(word_);
  }
  void swap(TaggedWord& o) noexcept {
    const std::uint64_t t = word_;
    word_ = o.word_;
    o.word_ = t;
  }

  bool isInline() const noexcept { return isInlineWord(word_); }
  bool isZero() const noexcept { return word_ == 0; }
  // The word itself: the value when inline.
  std::uint64_t raw() const noexcept { return word_; }
  mpz_ptr heap() const noexcept { return heapOf(word_); }
  mpz_srcptr view(MpzScratch& scratch) const noexcept { return viewOf(word_, scratch); }

  // Replaces the value with the word's, which this takes over.
  void reset(std::uint64_t word) noexcept {
    if (!isInline()) releaseHeapWord(word_);
    word_ = word;
  }
  // Replaces the value with z's, stealing its limbs when it does not fit inline.
  void adopt(mpz_ptr z) noexcept { reset(wordOf(z)); }

  void increment() {
    if (word_ < kInlineMax) [[likely]] {  // an inline value whose successor is inline too
      ++word_;
    } else {
      word_ = incrementWord(word_);
    }
  }

  friend int compare(const TaggedWord& a, const TaggedWord& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) return (a.word_ > b.word_) - (a.word_ < b.word_);
    return compareWords(a.word_, b.word_);
  }
  friend bool operator==(const TaggedWord& a, const TaggedWord& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) return a.word_ == b.word_;
    return compareWords(a.word_, b.word_) == 0;
  }
  friend bool operator<(const TaggedWord& a, const TaggedWord& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) [[likely]] return a.word_ < b.word_;
    return compareWords(a.word_, b.word_) < 0;
  }

 private:
  std::uint64_t word_;  // top bit clear: the value itself; set: the heap mpz's address >> 1
};

[[noreturn]] void throwDivisionByZero(const char* className, const char* operation);
[[noreturn]] void throwSameQuotientAndRemainder(const char* className);

// What BigUnsigned and BigInteger share over their word: the view and adoption of GMP values,
// the inline increment and comparisons, and the arithmetic that both do alike, the division
// rounded by kDivide. Derived names itself in kClassName for the messages of broken
// preconditions.
template <class Derived, GmpDivide kDivide>
class TaggedInteger {
 public:
  static constexpr std::uint64_t kInlineMax = detail::kInlineMax;

  // True when the value is held in the word itself: it is non-negative and below 2^63.
  bool isInline() const noexcept { return word_.isInline(); }
  bool isZero() const noexcept { return word_.isZero(); }

  // A read-only GMP view of the value, valid while both *this and scratch live unchanged.
  mpz_srcptr mpzView(MpzScratch& scratch) const noexcept { return word_.view(scratch); }
  // Replaces the value with z's, stealing its limbs when it does not fit inline. z stays the
  // caller's to clear, holding no more than before.
  void adoptMpz(mpz_ptr z) noexcept { word_.adopt(z); }

  Derived& operator++() {
    word_.increment();
    return self();
  }
  Derived& operator+=(const Derived& b) {
    word_.reset(addWords(word_.raw(), b.word_.raw()));
    return self();
  }
  Derived& operator*=(const Derived& b) {
    word_.reset(multiplyWords(word_.raw(), b.word_.raw()));
    return self();
  }
  // The quotient; raises PreconditionError "<class>::operator /: division by zero" for b == 0.
  Derived& operator/=(const Derived& b) {
    std::uint64_t quotient;
    divide(b, "operator /", &quotient, nullptr);
    word_.reset(quotient);
    return self();
  }
  // The remainder of that division.
  Derived& operator%=(const Derived& b) {
    std::uint64_t remainder;
    divide(b, "operator %", nullptr, &remainder);
    word_.reset(remainder);
    return self();
  }
  // *this becomes the remainder and q the quotient; raises on b == 0 or q == *this. q may be b.
  void divideWithRemainder(const Derived& b, Derived& q) {
    if (b.isZero()) throwDivisionByZero(Derived::kClassName, "divideWithRemainder");
    if (&q == this) throwSameQuotientAndRemainder(Derived::kClassName);
    std::uint64_t quotient, remainder;  // both before either is stored
    divide(b, "divideWithRemainder", &quotient, &remainder);
    q.word_.reset(quotient);
    word_.reset(remainder);
  }

  friend int compare(const Derived& a, const Derived& b) noexcept { return compare(a.word_, b.word_); }
  friend bool operator==(const Derived& a, const Derived& b) noexcept { return a.word_ == b.word_; }
  friend bool operator<(const Derived& a, const Derived& b) noexcept { return a.word_ < b.word_; }
  friend bool operator!=(const Derived& a, const Derived& b) noexcept { return !(a == b); }
  friend bool operator>(const Derived& a, const Derived& b) noexcept { return b < a; }
  friend bool operator<=(const Derived& a, const Derived& b) noexcept { return !(b < a); }
  friend bool operator>=(const Derived& a, const Derived& b) noexcept { return !(a < b); }

 protected:
  TaggedInteger() noexcept = default;
  explicit TaggedInteger(std::uint64_t word) noexcept : word_(word) {}

  TaggedWord word_;

 private:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
  void divide(const Derived& b, const char* operation, std::uint64_t* quotient, std::uint64_t* remainder) const {
    if (b.isZero()) throwDivisionByZero(Derived::kClassName, operation);
    divideWords(word_.raw(), b.word_.raw(), kDivide, quotient, remainder);
  }
};

}  // namespace detail

}  // namespace kalvex
