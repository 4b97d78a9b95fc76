#include "bigint/tagged_word.h"

#include <exception>
#include <new>

namespace kalvex::detail {

std::uint64_t wordOf(mpz_ptr z) {
  if (mpz_sgn(z) >= 0 && mpz_size(z) <= 1 && mpz_getlimbn(z, 0) <= BigUnsigned::kInlineMax) {
    return mpz_getlimbn(z, 0);
  }
  mpz_ptr heap = new (std::nothrow) __mpz_struct;
  if (heap == nullptr) std::terminate();
  *heap = *z;  // steals the limbs
  mpz_init(z);
  return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(heap)) >> 1) | kTag;
}

std::uint64_t wordFromUint64(std::uint64_t v) {
  if (v <= BigUnsigned::kInlineMax) return v;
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

}  // namespace kalvex::detail
