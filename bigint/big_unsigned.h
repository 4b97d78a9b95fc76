#pragma once

#include <gmp.h>

#include <cstdint>
#include <iosfwd>

namespace kalvex {

static_assert(sizeof(mp_limb_t) == 8, "the inline word and GMP's limb are both 64 bits");

// Scratch storage for a read-only GMP view of an inline value; see mpzView().
struct MpzScratch {
  mp_limb_t limb;
  __mpz_struct z;
};

// RAII for a GMP value a computation works on, such as one a BigUnsigned then adopts.
struct TempMpz {
  mpz_t z;
  TempMpz() { mpz_init(z); }
  ~TempMpz() { mpz_clear(z); }
  TempMpz(const TempMpz&) = delete;
  TempMpz& operator=(const TempMpz&) = delete;
};

// A non-negative integer of any size.
//
// Values below 2^63 live inline in one word; larger ones in a heap mpz whose address is
// kept, tagged, in the same word. Every operation leaves a value that fits inline stored
// inline, so incrementing and comparing small values never leaves this header.
class BigUnsigned {
 public:
  static constexpr std::uint64_t kInlineMax = (std::uint64_t{1} << 63) - 1;

  BigUnsigned() noexcept : word_(0) {}
  BigUnsigned(std::uint32_t v) noexcept : word_(v) {}  // NOLINT: implicit like the integer it holds
  explicit BigUnsigned(std::uint64_t v) : word_(v <= kInlineMax ? v : wordFromUint64Slow(v)) {}
  // Copies the value of z, which must not be negative.
  static BigUnsigned fromMpz(mpz_srcptr z);

  BigUnsigned(const BigUnsigned& o) : word_(o.isInline() ? o.word_ : copySlow(o.word_)) {}
  BigUnsigned(BigUnsigned&& o) noexcept : word_(o.word_) { o.word_ = 0; }
  BigUnsigned& operator=(const BigUnsigned& o) {
    if (this != &o) {
      if (isInline() && o.isInline()) {
        word_ = o.word_;
      } else {
        BigUnsigned copy(o);
        swap(copy);
      }
    }
    return *this;
  }
  BigUnsigned& operator=(BigUnsigned&& o) noexcept {
    swap(o);
    return *this;
  }
  ~BigUnsigned() {
    if (!isInline()) release(word_);
  }
  void swap(BigUnsigned& o) noexcept {
    std::uint64_t t = word_;
    word_ = o.word_;
    o.word_ = t;
  }

  // True when the value is held in the word itself (the value is below 2^63).
  bool isInline() const noexcept { return (word_ >> 63) == 0; }
  bool isZero() const noexcept { return word_ == 0; }

  bool fitsUint64() const noexcept;
  // The value as a machine integer; raises PreconditionError when it does not fit.
  std::uint64_t toUint64() const;
  std::uint32_t toUint32() const;

  // A read-only GMP view of the value, valid while both *this and scratch live unchanged.
  mpz_srcptr mpzView(MpzScratch& scratch) const noexcept;
  // Replaces the value with z's (which must not be negative), stealing its limbs when it
  // does not fit inline. z stays the caller's to clear, holding no more than before.
  void adoptMpz(mpz_ptr z) noexcept;

  BigUnsigned& operator++() {
    if (word_ < kInlineMax) [[likely]] {
      ++word_;
    } else {
      word_ = incrementSlow(word_);
    }
    return *this;
  }
  // Raises PreconditionError when the value is zero.
  BigUnsigned& operator--();

  BigUnsigned& operator+=(const BigUnsigned& b);
  // Raises PreconditionError when b > *this.
  BigUnsigned& operator-=(const BigUnsigned& b);
  BigUnsigned& operator*=(const BigUnsigned& b);
  // Integer quotient; raises PreconditionError when b is zero.
  BigUnsigned& operator/=(const BigUnsigned& b);
  BigUnsigned& operator%=(const BigUnsigned& b);

  // *this becomes the remainder of *this / b and q the quotient; raises on b == 0 or q == *this.
  void divideWithRemainder(const BigUnsigned& b, BigUnsigned& q);

  friend int compare(const BigUnsigned& a, const BigUnsigned& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) return (a.word_ > b.word_) - (a.word_ < b.word_);
    return compareSlow(a.word_, b.word_);
  }
  friend bool operator==(const BigUnsigned& a, const BigUnsigned& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) return a.word_ == b.word_;
    return compareSlow(a.word_, b.word_) == 0;
  }
  friend bool operator<(const BigUnsigned& a, const BigUnsigned& b) noexcept {
    if (((a.word_ | b.word_) >> 63) == 0) [[likely]] return a.word_ < b.word_;
    return compareSlow(a.word_, b.word_) < 0;
  }
  friend bool operator!=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(a == b); }
  friend bool operator>(const BigUnsigned& a, const BigUnsigned& b) noexcept { return b < a; }
  friend bool operator<=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(b < a); }
  friend bool operator>=(const BigUnsigned& a, const BigUnsigned& b) noexcept { return !(a < b); }

 private:
  // The slow paths take and return words, never `this`: a value whose address is never
  // taken can live in registers, which is what keeps the worker's counter off the stack.
  mpz_ptr heap() const noexcept { return reinterpret_cast<mpz_ptr>(static_cast<std::uintptr_t>(word_ << 1)); }
  static int compareSlow(std::uint64_t a, std::uint64_t b) noexcept;
  static std::uint64_t wordFromUint64Slow(std::uint64_t v);
  static std::uint64_t copySlow(std::uint64_t word);
  static std::uint64_t incrementSlow(std::uint64_t word);
  static void release(std::uint64_t word) noexcept;

  std::uint64_t word_;  // top bit clear: the value itself; set: the heap mpz's address >> 1
};

inline BigUnsigned operator+(BigUnsigned a, const BigUnsigned& b) { return a += b; }
inline BigUnsigned operator-(BigUnsigned a, const BigUnsigned& b) { return a -= b; }
inline BigUnsigned operator*(BigUnsigned a, const BigUnsigned& b) { return a *= b; }
inline BigUnsigned operator/(BigUnsigned a, const BigUnsigned& b) { return a /= b; }
inline BigUnsigned operator%(BigUnsigned a, const BigUnsigned& b) { return a %= b; }

// Writes the decimal digits.
std::ostream& operator<<(std::ostream& out, const BigUnsigned& x);

}  // namespace kalvex
