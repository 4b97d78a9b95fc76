// Walks a slice of C(40, 20) across 2^32 with the installed library and checks every visit
// against the library's ranking and unranking; prints "walk_check: ok" and exits 0 when all
// agree.
#include <kalvex/combinatorics/combination_at_index.h>
#include <kalvex/combinatorics/combination_count.h>
#include <kalvex/combinatorics/combination_rank.h>
#include <kalvex/combinatorics/walk_slice.h>

#include <cstdint>
#include <iostream>

int main() {
  using kalvex::BigInteger;
  const std::uint32_t n = 40, r = 20;
  const BigInteger count = kalvex::combinationCount(r, n);
  if (kalvex::bigIntegerToString(count) != "137846528820") {
    std::cerr << "walk_check: C(40, 20) = " << count << '\n';
    return 1;
  }
  const BigInteger first = kalvex::stringToBigInteger("4294900000");
  const BigInteger last = first + BigInteger{100000u};
  kalvex::Combination comb(r);
  BigInteger expected = first;
  std::uint64_t visits = 0, wrong = 0;
  kalvex::walkSlice(n, r, first, last, comb, [&](const kalvex::Combination& c) {
    if (kalvex::combinationFault(n, c) || kalvex::combinationRank(n, c) != expected) ++wrong;
    ++expected;
    ++visits;
  });
  kalvex::Combination atLast(r);
  kalvex::combinationAtIndex(n, r, atLast, last - BigInteger{1u});
  if (visits != 100000 || wrong != 0 || atLast != comb) {
    std::cerr << "walk_check: " << visits << " visits, " << wrong << " wrong\n";
    return 1;
  }
  std::cout << "walk_check: ok\n";
  return 0;
}
