#include "bigint/big_integer.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <functional>
#include <sstream>
#include <string>

#include "bigint/precondition_error.h"

namespace kalvex {
namespace {

// GMP is the reference: every operation is checked against the same operation on mpz_t.
class GmpReference : public ::testing::Test {
 public:
  // The fixture is built anew for each test, so every test that uses it starts from the same
  // random sequence and a failure comes back on the next run.
  GmpReference() {
    gmp_randinit_default(rng_);
    gmp_randseed_ui(rng_, 20261222);
  }
  ~GmpReference() override { gmp_randclear(rng_); }

  // Operands cluster around the inline boundary (2^63) as well as far beyond it.
  void randomValue(mpz_t out, bool allowNegative) {
    // A length is drawn first and then a value below 2^length. Drawing evenly below 2^300 would
    // almost never give a small or inline operand. Length 0 gives zero, which callers must expect
    // as a divisor.
    static const unsigned kBits[] = {0, 1, 7, 31, 32, 62, 63, 64, 65, 127, 128, 300};
    unsigned bits = kBits[gmp_urandomm_ui(rng_, sizeof kBits / sizeof kBits[0])];
    mpz_urandomb(out, rng_, bits);
    // A plain draw may fall short of its length. Setting the top bit in about a quarter of the
    // draws makes sure of values such as 64-bit ones of 2^63 or more, which have to live on the
    // heap.
    if (gmp_urandomm_ui(rng_, 4) == 0 && bits > 1) mpz_setbit(out, bits - 1);  // exactly `bits` long
    if (allowNegative && gmp_urandomm_ui(rng_, 2) == 0) mpz_neg(out, out);
  }

  // A failed ASSERT leaves only this helper, so the calling test goes on with its next check;
  // `what` tells which operation failed.
  static void expectEqual(const BigInteger& actual, mpz_srcptr expected, const char* what) {
    MpzScratch s;
    ASSERT_EQ(mpz_cmp(actual.mpzView(s), expected), 0) << what;
    ASSERT_EQ(static_cast<int>(actual.sign()), mpz_sgn(expected)) << what;
    // mpz_sizeinbase ignores the sign, so the sign is tested apart: -5 has 3 bits and still
    // belongs on the heap. For zero it returns 1, which counts as inline.
    ASSERT_EQ(actual.isInline(), mpz_sgn(expected) >= 0 && mpz_sizeinbase(expected, 2) <= 63)
        << what << ": a non-negative value below 2^63 must be stored inline, and only such a value";
    // The magnitude drops the sign and with it the reason for the heap: -5 is a heap value, its
    // magnitude 5 an inline one.
    ASSERT_EQ(actual.magnitude().isInline(), mpz_sizeinbase(expected, 2) <= 63 || mpz_sgn(expected) == 0) << what;
  }

  gmp_randstate_t rng_;
};

TEST_F(GmpReference, ArithmeticAndOrderMatchGmpOnRandomOperands) {
  mpz_t a, b, expected, rem;
  mpz_inits(a, b, expected, rem, nullptr);
  for (int round = 0; round < 4000; ++round) {
    randomValue(a, true);
    randomValue(b, true);
    const BigInteger x = BigInteger::fromMpz(a);
    const BigInteger y = BigInteger::fromMpz(b);

    mpz_add(expected, a, b);
    expectEqual(x + y, expected, "a + b");
    mpz_sub(expected, a, b);
    expectEqual(x - y, expected, "a - b");
    mpz_mul(expected, a, b);
    expectEqual(x * y, expected, "a * b");
    if (mpz_sgn(b) != 0) {
      // The floor division sets BigInteger's rule: -7 / 2 is -4 with remainder 1, where truncation
      // would give -3 and -1.
      mpz_fdiv_qr(expected, rem, a, b);
      expectEqual(x / y, expected, "a / b");
      expectEqual(x % y, rem, "a % b");
      // The object divided keeps the remainder and the second argument receives the quotient, so r
      // starts as a copy and x stays usable for the checks below.
      BigInteger r = x, q;
      r.divideWithRemainder(y, q);
      expectEqual(q, expected, "divideWithRemainder quotient");
      expectEqual(r, rem, "divideWithRemainder remainder");
      // Exact division is defined only when b divides a, which random operands seldom offer beyond
      // a zero dividend or a divisor of 1 or -1. The product built next gives a divisible pair in
      // every round with b nonzero.
      if (mpz_divisible_p(a, b)) {
        mpz_divexact(expected, a, b);
        expectEqual(divideExact(x, y), expected, "divideExact");
      }
      mpz_mul(expected, a, b);
      expectEqual(divideExact(BigInteger::fromMpz(expected), y), a, "divideExact of a product");
    }
    // The order is taken now because a and b are overwritten by their absolute values further
    // down.
    int c = mpz_cmp(a, b);
    ASSERT_EQ(x < y, c < 0);
    ASSERT_EQ(x <= y, c <= 0);
    ASSERT_EQ(x > y, c > 0);
    ASSERT_EQ(x >= y, c >= 0);
    ASSERT_EQ(x == y, c == 0);
    ASSERT_EQ(x != y, c != 0);

    // The same operations on non-negative magnitudes, through BigUnsigned.
    mpz_abs(a, a);
    mpz_abs(b, b);
    const BigUnsigned u = BigUnsigned::fromMpz(a), v = BigUnsigned::fromMpz(b);
    mpz_add(expected, a, b);
    expectEqual(BigInteger(u + v), expected, "unsigned a + b");
    mpz_mul(expected, a, b);
    expectEqual(BigInteger(u * v), expected, "unsigned a * b");
    // BigUnsigned raises for a negative result, so the difference is checked only when a is at
    // least b.
    if (mpz_cmp(a, b) >= 0) {
      mpz_sub(expected, a, b);
      expectEqual(BigInteger(u - v), expected, "unsigned a - b");
    }
    if (mpz_sgn(b) != 0) {
      mpz_tdiv_qr(expected, rem, a, b);
      expectEqual(BigInteger(u / v), expected, "unsigned a / b");
      expectEqual(BigInteger(u % v), rem, "unsigned a % b");
    }
    ASSERT_EQ(u < v, mpz_cmp(a, b) < 0);
    ASSERT_EQ(u == v, mpz_cmp(a, b) == 0);
  }
  mpz_clears(a, b, expected, rem, nullptr);
}

// Aliasing, as FLINT tests it: each operation with an output argument or working in place,
// with the output being each input in turn, on both classes, inline and GMP-backed values.
// BigUnsigned divides truncating and BigInteger toward minus infinity; for the non-negative
// operands BigUnsigned takes, the two agree.
template <class Int>
void checkAliasing(GmpReference& test, bool allowNegative, void (*divide)(mpz_ptr, mpz_ptr, mpz_srcptr, mpz_srcptr)) {
  auto expectSame = [](const Int& actual, mpz_srcptr expected, const std::string& what) {
    MpzScratch s;
    ASSERT_EQ(mpz_cmp(actual.mpzView(s), expected), 0) << what;
    ASSERT_EQ(actual.isInline(), mpz_sgn(expected) >= 0 && mpz_sizeinbase(expected, 2) <= 63)
        << what << ": a value that fits the word must be stored in it";
  };
  // Each in-place operation beside GMP's: expected = reference(a, b).
  using Reference = std::function<void(mpz_ptr, mpz_srcptr, mpz_srcptr)>;
  // Each row pairs an in-place operator with its GMP counterpart. apply can be a plain function
  // pointer because its lambdas capture nothing; reference is a std::function because the division
  // rows capture `divide`. The divides flag keeps zero divisors away from both.
  const struct {
    const char* name;
    void (*apply)(Int&, const Int&);
    Reference reference;
    bool divides;
  } operations[] = {
      {"+=", [](Int& x, const Int& y) { x += y; }, mpz_add, false},
      {"-=", [](Int& x, const Int& y) { x -= y; }, mpz_sub, false},
      {"*=", [](Int& x, const Int& y) { x *= y; }, mpz_mul, false},
      {"/=", [](Int& x, const Int& y) { x /= y; },
       [divide](mpz_ptr q, mpz_srcptr x, mpz_srcptr y) { TempMpz r; divide(q, r.z, x, y); }, true},
      {"%=", [](Int& x, const Int& y) { x %= y; },
       [divide](mpz_ptr r, mpz_srcptr x, mpz_srcptr y) { TempMpz q; divide(q.z, r, x, y); }, true},
  };
  mpz_t a, b, expected, rem;
  mpz_inits(a, b, expected, rem, nullptr);
  for (int round = 0; round < 2000; ++round) {
    test.randomValue(a, allowNegative);
    test.randomValue(b, allowNegative);
    // Swapping keeps the pair, so rounds with a smaller first operand are still used. It has to
    // happen before x and y are made from a and b.
    if (!allowNegative && mpz_cmp(a, b) < 0) mpz_swap(a, b);  // so that a - b stays unsigned
    const Int x = Int::fromMpz(a), y = Int::fromMpz(b);
    for (const auto& op : operations) {
      // Result = first operand = second operand.
      if (!op.divides || mpz_sgn(a) != 0) {
        // Both operands are one object, so an operator that writes its result before it has
        // finished reading would spoil its own input. In this case the divisor is a itself, hence
        // the test of a and not of b.
        Int self = x;
        op.apply(self, self);
        op.reference(expected, a, a);
        expectSame(self, expected, std::string("x ") + op.name + " x");
      }
      // Result = first operand, the second a distinct value.
      if (!op.divides || mpz_sgn(b) != 0) {
        Int in = x;
        op.apply(in, y);
        op.reference(expected, a, b);
        expectSame(in, expected, std::string("x ") + op.name + " y");
      }
    }
    if (mpz_sgn(a) != 0) {
      // The divisor is the dividend and the remainder.
      Int self = x, q;
      // For any nonzero x, negative ones included, the answer is quotient 1 and remainder 0, so no
      // reference division is needed.
      self.divideWithRemainder(self, q);
      mpz_set_ui(expected, 0);
      expectSame(self, expected, "x.divideWithRemainder(x, q): remainder");
      mpz_set_ui(expected, 1);
      expectSame(q, expected, "x.divideWithRemainder(x, q): quotient");
    }
    // The remaining cases divide by b. The reference results are computed once and serve both
    // checks below.
    if (mpz_sgn(b) == 0) continue;
    divide(expected, rem, a, b);

    // The quotient goes into the divisor.
    Int r = x, d = y;
    // d is read as the divisor and written as the quotient. The remainder must come from the old
    // d, and r and d must both end up right.
    r.divideWithRemainder(d, d);
    expectSame(r, rem, "x.divideWithRemainder(y, y): remainder");
    expectSame(d, expected, "x.divideWithRemainder(y, y): quotient");

    // Quotient and remainder in one object, with and without the divisor, are refused.
    r = x;
    // One object cannot hold two results, so the call must raise instead of keeping whichever was
    // written last.
    EXPECT_THROW(r.divideWithRemainder(r, r), PreconditionError);
    EXPECT_THROW(r.divideWithRemainder(y, r), PreconditionError);
  }
  mpz_clears(a, b, expected, rem, nullptr);
}

TEST_F(GmpReference, AliasedOperandsAndResultsMatchGmp) {
  // The division passed in must round as the class does: floor for BigInteger, which gets negative
  // operands, and truncation for BigUnsigned, which does not.
  checkAliasing<BigInteger>(*this, true, mpz_fdiv_qr);
  checkAliasing<BigUnsigned>(*this, false, mpz_tdiv_qr);
}

TEST(BigInteger, AQuotientIntoTheDivisorLeavesTheRightRemainder) {
  // Inline values, the case that once took the remainder modulo the fresh quotient.
  for (auto [dividend, divisor, quotient, remainder] :
       {std::array<int, 4>{19, 5, 3, 4}, {3, 5, 0, 3}, {-19, 5, -4, 1}, {20, 5, 4, 0}}) {
    // 19 / 5 is 3 with remainder 4; taken modulo the new quotient 3, the remainder would be 1. For
    // 3 / 5 the quotient is 0, so a late read would divide by zero. -19 / 5 rounds down to -4 and
    // leaves 1, as -4 * 5 + 1 = -19.
    BigInteger r(dividend), d(divisor);
    r.divideWithRemainder(d, d);
    EXPECT_EQ(r, BigInteger(remainder)) << dividend << " / " << divisor;
    EXPECT_EQ(d, BigInteger(quotient)) << dividend << " / " << divisor;
  }
}

TEST(BigInteger, PrefixIncrementFollowsTheSignRules) {
  BigInteger zero;
  ++zero;
  EXPECT_EQ(zero.sign(), BigInteger::positive);
  EXPECT_EQ(zero, BigInteger(1u));

  // -1 is a heap value and 0 an inline one, so this step also changes the storage form.
  BigInteger minusOne(-1);
  ++minusOne;
  EXPECT_EQ(minusOne.sign(), BigInteger::zero) << "reaching zero from below gives sign 0";
  EXPECT_TRUE(minusOne.magnitude().isZero());

  BigInteger minusTwo(-2);
  ++minusTwo;
  EXPECT_EQ(minusTwo.sign(), BigInteger::negative);
  EXPECT_EQ(minusTwo, BigInteger(-1));

  // Crossing 2^63 moves the value out of the word; crossing back below keeps it exact.
  BigInteger top(std::uint64_t{BigUnsigned::kInlineMax});
  EXPECT_TRUE(top.isInline());
  ++top;
  EXPECT_FALSE(top.isInline());
  EXPECT_EQ(bigIntegerToString(top), "9223372036854775808");
  ++top;
  EXPECT_EQ(bigIntegerToString(top), "9223372036854775809");
  // -2^63 + 1 is -(2^63 - 1): the value stays negative and on the heap, but its magnitude now fits
  // the word.
  BigInteger belowMinusTop = stringToBigInteger("-9223372036854775808");
  ++belowMinusTop;
  EXPECT_TRUE(belowMinusTop.magnitude().isInline());
  // top stands at 2^63 + 1, so the first decrement reaches 2^63, still on the heap, and the second
  // 2^63 - 1, the largest inline value.
  BigInteger back = top;
  --back;
  --back;
  EXPECT_TRUE(back.isInline()) << "coming back below 2^63 returns the value to the word";
  EXPECT_EQ(bigIntegerToString(belowMinusTop), "-9223372036854775807");
}

TEST(BigInteger, ConstructionFromMachineIntegers) {
  EXPECT_EQ(BigInteger(0u).sign(), BigInteger::zero);
  EXPECT_EQ(BigInteger(0).sign(), BigInteger::zero);
  EXPECT_EQ(bigIntegerToString(BigInteger(4294967295u)), "4294967295");
  // The lowest value is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would not have type int. The 64-bit case below is written the same way.
  EXPECT_EQ(bigIntegerToString(BigInteger(std::int32_t{-2147483647 - 1})), "-2147483648");
  EXPECT_EQ(bigIntegerToString(BigInteger(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  // This value is above the inline limit, so the round trip runs through the heap and back by way
  // of magnitude().
  EXPECT_EQ(BigInteger(std::uint64_t{18446744073709551615u}).toUint64(), 18446744073709551615u);
  EXPECT_EQ(bigIntegerToString(BigInteger(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(BigInteger(BigUnsigned(7u), BigInteger::negative), BigInteger(-7));
  EXPECT_EQ(BigInteger(BigUnsigned(), BigInteger::negative).sign(), BigInteger::zero);
}

TEST(BigInteger, CopiesAreDeepAndMovesLeaveZero) {
  BigInteger big = stringToBigInteger("123456789012345678901234567890");
  BigInteger copy = big;
  // The value is too long for the word, so both objects depend on heap storage. If they shared it,
  // this increment would change big as well.
  ++copy;
  EXPECT_EQ(bigIntegerToString(big), "123456789012345678901234567890");
  EXPECT_EQ(bigIntegerToString(copy), "123456789012345678901234567891");
  BigUnsigned mag = big.magnitude();
  BigUnsigned moved = std::move(mag);
  EXPECT_TRUE(mag.isZero());  // NOLINT: moved-from state is specified
  EXPECT_EQ(moved, big.magnitude());
  // Here copy already owns a heap value, so assignment has to replace it, unlike the copy
  // construction above.
  copy = big;
  EXPECT_EQ(copy, big);
  copy = copy;  // NOLINT: self-assignment must be harmless
  EXPECT_EQ(copy, big);
}

TEST(BigInteger, TextRoundTripsThroughDecimal) {
  // The texts stand on both sides of 2^63, at -2^64 and far beyond. Each is in canonical form, so
  // the output must equal the input character for character, through the string function and the
  // stream alike.
  for (const char* text : {"0", "1", "-1", "9223372036854775807", "9223372036854775808", "-18446744073709551616",
                           "93326215443944152681699238856266700490715968264381621468592963895217599993229915608941463976156518286253697920827223758251185210916864000000000000000000000000"}) {
    EXPECT_EQ(bigIntegerToString(stringToBigInteger(text)), text);
    std::ostringstream out;
    out << stringToBigInteger(text);
    EXPECT_EQ(out.str(), text);
  }
  // These texts are accepted but do not come back as written: a plus sign and leading zeros are
  // lost, and a minus before zero leaves sign 0.
  EXPECT_EQ(bigIntegerToString(stringToBigInteger("+00042")), "42");
  EXPECT_EQ(stringToBigInteger("-0").sign(), BigInteger::zero);
  EXPECT_EQ(stringToBigInteger("000").sign(), BigInteger::zero);
}

// strtod of the decimal text is the reference: the C library rounds to nearest, ties to even.
TEST_F(GmpReference, ToDoubleRoundsAsTheDecimalTextReads) {
  auto expectAsText = [](const BigInteger& v) {
    const std::string text = bigIntegerToString(v);
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(toDouble(v), expected) << text;
  };
  // Builds 2^bits + plus. GMP's small-operand calls take an unsigned long, so a negative plus is
  // subtracted by its magnitude.
  auto power = [](unsigned bits, std::int64_t plus) {
    TempMpz t;
    mpz_ui_pow_ui(t.z, 2, bits);
    if (plus >= 0) mpz_add_ui(t.z, t.z, static_cast<unsigned long>(plus));
    else mpz_sub_ui(t.z, t.z, static_cast<unsigned long>(-plus));
    return BigInteger::fromMpz(t.z);
  };
  // Exact below 2^53; above it, halfway cases go to the even neighbour.
  EXPECT_EQ(toDouble(power(53, -1)), 9007199254740991.0);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2 and goes down to the even mantissa; 2^53 + 3
  // lies halfway between 2^53 + 2 and 2^53 + 4 and goes up. Both are inline, so this tests the
  // direct cast.
  EXPECT_EQ(toDouble(power(53, 1)), 9007199254740992.0);
  EXPECT_EQ(toDouble(power(53, 3)), 9007199254740996.0);
  // Doubles just above 2^64 are 4096 apart: 2^64 + 2048 is a tie and goes down, 2^64 + 3072 goes
  // up. 2^65 + 4097 is one past a tie, and that one sits among the bits shifted out. 2^1024 - 1
  // rounds up past the largest double, so both sides give infinity.
  for (const auto& [bits, plus] : std::initializer_list<std::pair<unsigned, std::int64_t>>{
           {0, -1}, {53, 0}, {62, 0}, {63, -1}, {63, 0}, {63, 1}, {64, -1}, {64, 1024}, {64, 1025}, {64, 2048},
           {64, 3072}, {65, 4097}, {200, 1}, {1023, 0}, {1024, -1}, {1024, 0}, {2000, 0}}) {
    expectAsText(power(bits, plus));
    // Negating puts even the small values on the heap, so they take the GMP path that their
    // positive forms skip.
    expectAsText(BigInteger{} - power(bits, plus));
  }
  // The largest double, and the halfway point above it, which rounds to infinity.
  TempMpz max;
  mpz_set_d(max.z, std::numeric_limits<double>::max());
  EXPECT_EQ(toDouble(BigInteger::fromMpz(max.z)), std::numeric_limits<double>::max());
  TempMpz halfway;
  mpz_ui_pow_ui(halfway.z, 2, 970);
  // The largest double is 2^1024 - 2^971, so adding 2^970 gives 2^1024 - 2^970. Its top 64 bits
  // are 2^64 - 1024, a tie that goes to the even 2^64, and scaling by 2^960 then overflows.
  mpz_add(halfway.z, halfway.z, max.z);
  EXPECT_EQ(toDouble(BigInteger::fromMpz(halfway.z)), HUGE_VAL);
  // One less falls just below the tie, so the result must drop back to the largest double;
  // negated, it must do the same on the other side.
  mpz_sub_ui(halfway.z, halfway.z, 1);
  EXPECT_EQ(toDouble(BigInteger::fromMpz(halfway.z)), std::numeric_limits<double>::max());
  mpz_neg(halfway.z, halfway.z);
  EXPECT_EQ(toDouble(BigInteger::fromMpz(halfway.z)), -std::numeric_limits<double>::max());
  EXPECT_EQ(toDouble(power(5000, 0)), HUGE_VAL);
  // Random values of every length around the edges, and far beyond 64 bits.
  TempMpz r;
  for (int i = 0; i < 2000; ++i) {
    randomValue(r.z, true);
    expectAsText(BigInteger::fromMpz(r.z));
  }
}

TEST(BigInteger, BrokenPreconditionsRaiseTheirTexts) {
  // Returns the text of the error, or a marker when nothing is raised, so a missing exception
  // shows up as a plain text mismatch. Exceptions of other types pass through and fail the test.
  auto textOf = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const PreconditionError& e) {
      return e.what();
    }
    return "(nothing raised)";
  };
  EXPECT_EQ(textOf([] { (void)(BigInteger(1u) / BigInteger()); }), "BigInteger::operator /: division by zero");
  EXPECT_EQ(textOf([] { (void)(BigUnsigned(1u) - BigUnsigned(2u)); }),
            "BigUnsigned::operator -=: negative result in unsigned calculation");
  EXPECT_EQ(textOf([] {
              BigUnsigned z;
              --z;
            }),
            "BigUnsigned::operator --: cannot decrement an unsigned zero");
  EXPECT_EQ(textOf([] { (void)stringToBigInteger("12#4"); }), "BigUnsignedInABase: bad symbol in the digit text");
  // A letter is a symbol the digit reader knows, but its value is not below 10, so it fails with
  // another text than '#', which is no digit in any base.
  EXPECT_EQ(textOf([] { (void)stringToBigInteger("12a"); }), "BigUnsignedInABase: a digit is not below the base");
  EXPECT_EQ(textOf([] { (void)stringToBigInteger("-"); }), "stringToBigInteger: the text holds no digits");
  // 2^64 is the first value that does not fit. The text names BigUnsigned because BigInteger hands
  // the range check to its magnitude.
  EXPECT_EQ(textOf([] { (void)stringToBigInteger("18446744073709551616").toUint64(); }),
            "BigUnsigned::toUint64: value does not fit in 64 bits");
  EXPECT_EQ(textOf([] { (void)BigInteger(-1).toUint32(); }), "BigInteger::toUint32: negative value");
}

}  // namespace
}  // namespace kalvex
