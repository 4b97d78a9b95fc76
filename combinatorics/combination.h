#pragma once

#if __cplusplus < 202002L
#error "Kalvex's headers need C++20 or later: compile with -std=c++20 (or c++23)"
#endif

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kalvex {

// Places a combination's elements so that they end on a 64-byte boundary: the stores of a
// walk's last positions (up to 64 bytes, ending at the last element) then never cross a cache
// line, nor a page, wherever the allocator would have put the block. Without it the same build
// measured a kernel at one speed or twice that, depending on the heap's state; a 64-byte store
// that ended 32 bytes into a line took the table kernel 1.07 times as long on C(60, 50).
// Behind the last element the block keeps kSpareBytes of its own, which no element owns: a
// walk refills the positions after a carry by whole vector stores of 16 values, which may run
// on past the end (see CarriedPivot).
template <class T>
struct EndAlignedAllocator {
  using value_type = T;
  static constexpr std::size_t kAlignment = 64;
  static constexpr std::size_t kSpareBytes = 64;

  EndAlignedAllocator() = default;
  template <class U>
  constexpr EndAlignedAllocator(const EndAlignedAllocator<U>&) noexcept {}

  static constexpr std::size_t blockBytes(std::size_t count) {
    return (count * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment + kSpareBytes;
  }
  T* allocate(std::size_t count) {
    if (count > (std::size_t(-1) - kSpareBytes) / sizeof(T) - kAlignment) throw std::bad_array_new_length();
    auto* block = static_cast<std::byte*>(::operator new(blockBytes(count), std::align_val_t{kAlignment}));
    return reinterpret_cast<T*>(block + (blockBytes(count) - kSpareBytes - count * sizeof(T)));
  }
  void deallocate(T* elements, std::size_t count) noexcept {
    auto* block = reinterpret_cast<std::byte*>(elements) - (blockBytes(count) - kSpareBytes - count * sizeof(T));
    ::operator delete(block, std::align_val_t{kAlignment});
  }
  template <class U>
  friend bool operator==(const EndAlignedAllocator&, const EndAlignedAllocator<U>&) noexcept {
    return true;
  }
};

// r strictly ascending element indices from 0 .. n - 1. Its owner creates it with r
// elements; unranking and stepping overwrite it in place and never resize it, so that its last
// element ends on a 64-byte boundary (see EndAlignedAllocator). A walk may write behind the
// last element, into the block's spare bytes; what is there means nothing.
using Combination = std::vector<std::uint32_t, EndAlignedAllocator<std::uint32_t>>;

}  // namespace kalvex
