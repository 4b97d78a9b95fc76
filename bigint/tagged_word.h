#pragma once

// The one-word storage that BigUnsigned and BigInteger share: a word with its top bit clear is
// a value below 2^63 held inline; with it set, it is the address (shifted right by one) of a
// heap mpz that holds every other value. Only the integer classes include this.
#include <gmp.h>

#include <cstdint>

#include "bigint/big_unsigned.h"

namespace kalvex::detail {

inline constexpr std::uint64_t kTag = std::uint64_t{1} << 63;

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

// Moves z's value into a word: inline when it is non-negative and below 2^63, otherwise a new
// heap mpz that steals z's limbs (z is left holding zero, still the caller's to clear).
std::uint64_t wordOf(mpz_ptr z);
std::uint64_t wordFromUint64(std::uint64_t v);
std::uint64_t copyHeapWord(std::uint64_t word);
void releaseHeapWord(std::uint64_t word) noexcept;

}  // namespace kalvex::detail
