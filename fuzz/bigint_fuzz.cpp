// Decimal text parsed and rendered, and arithmetic on the parsed values, against GMP.
#include <gmp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bigint/big_integer.h"
#include "bigint/precondition_error.h"

using kalvex::BigInteger;

namespace {

// Checks the representation as well as the value, so a right result stored in the wrong form also
// aborts. Inline is required exactly for 0 to 2^63 - 1: 2^63 - 1 has 63 bits and must be inline,
// 2^63 has 64 and must not.
void check(const BigInteger& got, mpz_srcptr want) {
  kalvex::MpzScratch s;
  if (mpz_cmp(got.mpzView(s), want) != 0) std::abort();
  if (got.isInline() != (mpz_sgn(want) >= 0 && mpz_sizeinbase(want, 2) <= 63)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find(',');
  // With no comma the whole input is the left operand and the right is 1; "1,2,3" splits into "1"
  // and "2,3".
  std::string left = input.substr(0, cut), right = cut == std::string::npos ? "1" : input.substr(cut + 1);
  BigInteger a, b;
  try {
    a = kalvex::stringToBigInteger(left);
    b = kalvex::stringToBigInteger(right);
  } catch (const kalvex::PreconditionError&) {
    return 0;
  }
  mpz_t x, y, z, w;
  mpz_inits(x, y, z, w, nullptr);
  // mpz_set_str takes no leading plus, so one is dropped before GMP reads the digits.
  std::string digitsL = left[0] == '+' ? left.substr(1) : left, digitsR = right[0] == '+' ? right.substr(1) : right;
  if (mpz_set_str(x, digitsL.c_str(), 10) != 0 || mpz_set_str(y, digitsR.c_str(), 10) != 0) std::abort();
  // Rendering gives GMP's canonical text.
  char* text = mpz_get_str(nullptr, 10, x);
  if (kalvex::bigIntegerToString(a) != text) std::abort();
  void (*freeFunc)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freeFunc);
  // GMP's free function is given the block's size, which is the text plus its terminator.
  freeFunc(text, std::char_traits<char>::length(text) + 1);
  mpz_add(z, x, y);
  check(a + b, z);
  mpz_sub(z, x, y);
  check(a - b, z);
  mpz_mul(z, x, y);
  check(a * b, z);
  if (mpz_sgn(y) != 0) {
    // Floor division: -7 by 2 gives quotient -4 and remainder 1, not -3 and -1.
    mpz_fdiv_qr(z, w, x, y);
    check(a / b, z);
    check(a % b, w);
  }
  BigInteger inc = a;
  ++inc;
  mpz_add_ui(z, x, 1);
  check(inc, z);
  if ((a < b) != (mpz_cmp(x, y) < 0) || (a == b) != (mpz_cmp(x, y) == 0)) std::abort();
  mpz_clears(x, y, z, w, nullptr);
  return 0;
}
