#include "combinatorics/range_product.h"

#include <gmp.h>

#include <vector>

namespace kalvex {

namespace {

// The product of words[begin .. end) into out. Short runs are multiplied one limb at a time;
// longer ones split in halves of equal size, so that GMP's fast multiplication does the work.
void productOf(mpz_ptr out, const std::vector<mp_limb_t>& words, std::size_t begin, std::size_t end) {
  constexpr std::size_t kLeaf = 16;
  if (end - begin <= kLeaf) {
    mpz_t factor;
    mpz_roinit_n(factor, &words[begin], 1);
    mpz_set(out, factor);
    for (std::size_t i = begin + 1; i < end; ++i) {
      mpz_roinit_n(factor, &words[i], 1);
      mpz_mul(out, out, factor);
    }
    return;
  }
  const std::size_t mid = begin + (end - begin) / 2;
  TempMpz left;
  productOf(left.z, words, begin, mid);
  productOf(out, words, mid, end);
  mpz_mul(out, out, left.z);
}

BigInteger productOfWords(const std::vector<mp_limb_t>& words) {
  TempMpz product;
  productOf(product.z, words, 0, words.size());
  BigInteger result;
  result.adoptMpz(product.z);
  return result;
}

}  // namespace

BigInteger rangeProduct(std::uint64_t lo, std::uint64_t hi) {
  if (lo > hi) return BigInteger(1u);
  if (lo == 0) return BigInteger();
  // Runs of factors are first multiplied in machine words.
  std::vector<mp_limb_t> words;
  words.reserve(static_cast<std::size_t>((hi - lo) / 2 + 1));
  mp_limb_t word = 1;
  for (std::uint64_t i = lo;; ++i) {
    if (word > ~mp_limb_t{0} / i) {
      words.push_back(word);
      word = 1;
    }
    word *= i;
    if (i == hi) break;
  }
  words.push_back(word);
  return productOfWords(words);
}

BigInteger productOf(const std::vector<std::uint32_t>& factors) {
  std::vector<mp_limb_t> words;
  words.reserve(factors.size() / 2 + 1);
  mp_limb_t word = 1;
  for (std::uint32_t f : factors) {
    if (word > ~mp_limb_t{0} / f) {
      words.push_back(word);
      word = 1;
    }
    word *= f;
  }
  words.push_back(word);
  return productOfWords(words);
}

}  // namespace kalvex
