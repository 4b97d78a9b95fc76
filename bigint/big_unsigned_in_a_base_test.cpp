/*
 * Checks digit order, zero, parsing and round trips against known values and GMP's own decimal
 * text.
 */
#include "bigint/big_unsigned_in_a_base.h"

#include <gmp.h>
#include <gtest/gtest.h>

namespace kalvex {
namespace {

TEST(BigUnsignedInABase, DigitsAreLeastSignificantFirstInAnyBase) {
  BigUnsignedInABase hex(BigUnsigned(0xBEEFu), 16);
  ASSERT_EQ(hex.length(), 4u);
  EXPECT_EQ(hex.digit(0), 0xF);
  EXPECT_EQ(hex.digit(3), 0xB);
  EXPECT_EQ(static_cast<std::string>(hex), "beef");
  EXPECT_EQ(BigUnsignedInABase(BigUnsigned(), 10).length(), 0u);
  EXPECT_EQ(static_cast<std::string>(BigUnsignedInABase(BigUnsigned(), 10)), "0");
  EXPECT_EQ(static_cast<BigUnsigned>(BigUnsignedInABase("BEEF", 16)), BigUnsigned(0xBEEFu));
  // The digits give 35 * 36 + 35 = 1295, the largest two-digit value in base 36.
  EXPECT_EQ(static_cast<BigUnsigned>(BigUnsignedInABase("zz", 36)), BigUnsigned(36u * 36u - 1u));
}

TEST(BigUnsignedInABase, AgreesWithGmpOnLargeValues) {
  mpz_t z;
  mpz_init(z);
  // 7^5000 needs far more than 64 bits, so this exercises the heap form.
  mpz_ui_pow_ui(z, 7, 5000);
  char* expected = mpz_get_str(nullptr, 10, z);
  BigUnsigned x = BigUnsigned::fromMpz(z);
  EXPECT_EQ(static_cast<std::string>(BigUnsignedInABase(x, 10)), expected);
  EXPECT_EQ(static_cast<BigUnsigned>(BigUnsignedInABase(std::string(expected), 10)), x);
  // GMP allocated the text, so GMP's own free function must release it, with the size including
  // the terminator.
  void (*freeFunc)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freeFunc);
  freeFunc(expected, std::char_traits<char>::length(expected) + 1);
  mpz_clear(z);
}

}  // namespace
}  // namespace kalvex
