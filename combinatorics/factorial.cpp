/*
 * Computes factorials by parsing a stored decimal text or by multiplying a range, depending on
 * whether the shared table is loaded.
 */
#include "combinatorics/factorial.h"

#include "combinatorics/factorial_texts.h"
#include "combinatorics/range_product.h"

namespace kalvex {

namespace {

FactorialTable g_table;

}  // namespace

void loadFactorialTable() {
  if (g_table.loaded) return;
  g_table.entries = new std::string[kFactorialTextCount];
  for (std::size_t k = 0; k < kFactorialTextCount; ++k) g_table.entries[k] = kFactorialTexts[k];
  g_table.loaded = true;
}

void unloadFactorialTable() {
  if (g_table.entries != nullptr) {
    delete[] g_table.entries;
    // Cleared so that a second unload frees nothing.
    g_table.entries = nullptr;
  }
  g_table.loaded = false;
}

const FactorialTable& factorialTable() noexcept { return g_table; }

BigInteger factorial(std::uint32_t k) {
  if (g_table.loaded && k <= 100) return stringToBigInteger(g_table.entries[k]);
  // For k below 2 the range is empty and the product must be 1.
  return rangeProduct(2, k);
}

}  // namespace kalvex
