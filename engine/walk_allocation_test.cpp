// The walk allocates nothing per step: counted with a replaced global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "combinatorics/combination_count.h"
#include "combinatorics/walk_slice.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kalvex {
namespace {

TEST(WalkAllocations, AWalkAllocatesTheSameWhateverItsLength) {
  // GMP allocates through malloc, not operator new: count both by walking slices whose
  // counters stay in the word and one whose counter lives on the heap.
  auto allocationsFor = [](std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last) {
    Combination comb(r, 0);
    const long before = g_allocations.load();
    walkSlice(n, r, first, last, comb, KeepAlive{});
    return g_allocations.load() - before;
  };
  const long shortWalk = allocationsFor(30, 15, BigInteger(0u), BigInteger(10u));
  const long longWalk = allocationsFor(30, 15, BigInteger(0u), BigInteger(2000000u));
  EXPECT_EQ(shortWalk, longWalk) << "allocations grew with the number of steps";
  const BigInteger high = combinationCount(50, 100) - BigInteger(2000000u);
  const long highShort = allocationsFor(100, 50, high, high + BigInteger(10u));
  const long highLong = allocationsFor(100, 50, high, high + BigInteger(1000000u));
  EXPECT_EQ(highShort, highLong);
}

}  // namespace
}  // namespace kalvex
