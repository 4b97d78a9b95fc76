#pragma once

// The lexicographic order of the r-element combinations of an n-element set, handed over in
// batches of rows: each row a combination's r values as an unsigned integer type, rank after
// rank from a first one. The module's iterator is a thin shell around this.
#include <cstdint>
#include <vector>

#include "bigint/big_integer.h"
#include "combinatorics/combination.h"
#include "engine/suffix_table.h"

namespace kalvex {

class CombinationBatches {
 public:
  // The combinations of ranks first .. last - 1; requires r <= n < 2^32 and
  // first <= last <= C(n, r). Rows of up to 64 bytes in a long slice are the prefix's image OR
  // a row of a table of every suffix; in a short one they are written by triangles
  // from an image of the row in vector registers, longer ones (and r = 1) by the successor,
  // each visit copied.
  CombinationBatches(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last);

  std::uint32_t r() const { return r_; }
  // The rows not yet handed over.
  const BigInteger& left() const { return left_; }

  // The rows past the k of a fill that it may write into (the stores of a short row reach past
  // it): a buffer for k rows of r values of valueBytes bytes holds k + spareRows.
  static std::uint32_t spareRows(std::uint32_t r, std::uint32_t valueBytes);
  // The widest store the batches use, in bytes: 64, 32 or 16, the widest the processor has
  // (AVX-512, AVX2, SSE2), or less when limited; limitStores(16) makes every later one take the
  // SSE2 kernel (the tests' way to each kernel), limitStores(0) lifts the limit.
  static std::uint32_t widestStore();
  static void limitStores(std::uint32_t bytes);
  // The bytes of a row's value for a set of n: 1, 2 or 4, the least that holds n - 1.
  static std::uint32_t valueBytesFor(std::uint32_t n) { return n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4; }

  // Writes the next k = min(most, left()) rows into `rows` (room for k + spareRows rows of r
  // values) and returns k. T is the type of valueBytesFor(n) bytes. Allocates nothing after the
  // first call, which may build the table of suffixes.
  template <class T>
  std::uint64_t fill(T* rows, std::uint64_t most);

 private:
  std::uint32_t n_, r_;
  BigInteger next_, left_;
  bool started_ = false;
  Combination comb_;  // the last row written
  // The table of suffixes: every suffixLength_-element combination of the top values, in
  // lexicographic order, each a row with its values in the suffix's lanes and zeros in the
  // prefix's; shape_ is its shape for the table kernel's walk (engine/walk_table_loop.h), its
  // rows aside. Empty when the slice walks without one. Rows that fit a
  // store of packedStore_ bytes are packed back to back, a row's bytes apart, and laneMasks_
  // holds for each prefix element e the mask of its lanes in every row of a store; longer
  // rows take 16, 32 or 64 bytes each.
  std::uint32_t suffixLength_ = 0;
  std::uint32_t packedStore_ = 0;
  std::vector<std::uint64_t> suffixRows_;
  SuffixTable shape_;
  std::vector<std::uint8_t> laneMasks_;
  void buildSuffixTable();
};

}  // namespace kalvex
