/*
 * Pins the checks made before a run, and the texts that show its results, to exact wording and to
 * the byte or digit where a limit falls. The input checks run from a table of field texts through
 * a reader that records each call, so one case fixes the refusal, the values left behind and the
 * fields read. The count and memory checks are probed just either side of their limits, with the
 * usable memory passed in as a figure. The tests share no state, so their order does not matter.
 */
#include "engine/run_checks.h"

#include <gtest/gtest.h>

#include "combinatorics/combination_count.h"

namespace kalvex {
namespace {

// What the reader hands back for each field. The order here must match the braces of the case
// table, which fill it by position.
struct FieldTexts {
  std::string r, n, times, threads;
  bool autoThreads;
};

// One row of the table, filled by position. The name goes into each failure message, as all rows
// run inside a single test.
struct CheckCase {
  const char* name;
  FieldTexts fields;
  const char* text;     // expected refusal, or nullptr when the inputs pass
  const char* caption;  // "" for the program's name
  RunInputs expected;   // the values after the checks (starting from all 1)
  std::vector<RunField> read;
};

// Besides the texts, this fixes how odd numbers are stored: "-2" repetitions leave 4294967294 in
// the unsigned member, yet are refused as zero or less, so the sign has to be judged before the
// conversion.
TEST(CheckRunInputs, RefusesInTheFixedOrderWithTheExactTexts) {
  using F = RunField;
  // Rows with two faults or a fault early on prove the order by their read list: with r = 6 and n
  // = 5 the list ends at n. The "-1" rows show that r and n are compared as unsigned values:
  // 4294967295 against 5 is refused, against itself it passes.
  const std::vector<CheckCase> cases = {
      {"all good", {"3", "5", "2", "4", false}, nullptr, "", {3, 5, 2, 4}, {F::r, F::n, F::times, F::threads}},
      {"empty r", {"", "5", "1", "4", false}, "The number of R elements is empty!", "", {1, 1, 1, 1}, {F::r}},
      {"empty n", {"3", "", "1", "4", false}, "The number of N elements is empty!", "", {3, 1, 1, 1}, {F::r, F::n}},
      {"r > n", {"6", "5", "1", "4", false}, "The number of R elements is greater than the N elements!", "",
       {6, 5, 1, 1}, {F::r, F::n}},
      {"r = n", {"5", "5", "1", "", true}, nullptr, "", {5, 5, 1, 8}, {F::r, F::n, F::times}},
      {"r = 0", {"0", "5", "1", "", true}, nullptr, "", {0, 5, 1, 8}, {F::r, F::n, F::times}},
      {"empty times", {"3", "5", "", "4", false}, "The number of times to run, is empty!", "", {3, 5, 1, 1},
       {F::r, F::n, F::times}},
      {"zero times", {"3", "5", "0", "4", false}, "The number of times to loop is zero or less!", "", {3, 5, 0, 1},
       {F::r, F::n, F::times}},
      {"negative times", {"3", "5", "-2", "4", false}, "The number of times to loop is zero or less!", "",
       {3, 5, 4294967294u, 1}, {F::r, F::n, F::times}},
      {"text times", {"3", "5", "abc", "4", false}, "The number of times to loop is zero or less!", "", {3, 5, 0, 1},
       {F::r, F::n, F::times}},
      {"zero threads", {"3", "5", "1", "0", false}, "Invalid number of threads to use!", "Error", {3, 5, 1, 0},
       {F::r, F::n, F::times, F::threads}},
      {"empty threads", {"3", "5", "1", "", false}, "Invalid number of threads to use!", "Error", {3, 5, 1, 0},
       {F::r, F::n, F::times, F::threads}},
      {"too many threads", {"3", "5", "1", "1025", false}, "Invalid number of threads to use!", "Error",
       {3, 5, 1, 1025}, {F::r, F::n, F::times, F::threads}},
      {"most threads", {"3", "5", "1", "1024", false}, nullptr, "", {3, 5, 1, 1024},
       {F::r, F::n, F::times, F::threads}},
      {"negative threads", {"3", "5", "1", "-1", false}, "Invalid number of threads to use!", "Error",
       {3, 5, 1, 4294967295u}, {F::r, F::n, F::times, F::threads}},
      {"threads ignored when automatic", {"3", "5", "1", "garbage", true}, nullptr, "", {3, 5, 1, 8},
       {F::r, F::n, F::times}},
      {"pasted -1 as r", {"-1", "5", "1", "4", false}, "The number of R elements is greater than the N elements!", "",
       {4294967295u, 5, 1, 1}, {F::r, F::n}},
      {"pasted -1 as r and n", {"-1", "-1", "1", "", true}, nullptr, "", {4294967295u, 4294967295u, 1, 8},
       {F::r, F::n, F::times}},
      {"pasted 12abc", {" 12abc", "+20", "1", "2x", false}, nullptr, "", {12, 20, 1, 2},
       {F::r, F::n, F::times, F::threads}},
      {"r beyond 32 bits", {"2147483648", "5", "1", "4", false},
       "The number of R elements is out of range! Enter a number below 2147483648.", "", {1, 1, 1, 1}, {F::r}},
      {"n below the range", {"3", "-2147483649", "1", "4", false},
       "The number of N elements is out of range! Enter a number below 2147483648.", "", {3, 1, 1, 1}, {F::r, F::n}},
      {"times far beyond", {"3", "5", "99999999999999999999999", "4", false},
       "The number of times to run is out of range! Enter a number below 2147483648.", "", {3, 5, 1, 1},
       {F::r, F::n, F::times}},
      {"threads beyond", {"3", "5", "1", "4294967297", false}, "Invalid number of threads to use!", "Error",
       {3, 5, 1, 1}, {F::r, F::n, F::times, F::threads}},
  };
  for (const CheckCase& c : cases) {
    // Fresh for each row, since members that a refused check never reached must still show their
    // starting 1.
    RunInputs inputs;
    std::vector<RunField> read;
    // Records the field before answering, so the list holds the order of the calls and would also
    // show a field read twice.
    auto readText = [&](RunField f) {
      read.push_back(f);
      switch (f) {
        case RunField::r: return c.fields.r;
        case RunField::n: return c.fields.n;
        case RunField::times: return c.fields.times;
        case RunField::threads: return c.fields.threads;
      }
      // Reached only for a value outside the enumerators; it gives the lambda a result on that
      // path too, of the same type as the other returns.
      return std::string();
    };
    // The 8 stands for the processor count, which is why the automatic rows expect 8 threads.
    std::optional<Refusal> refusal = checkRunInputs(readText, c.fields.autoThreads, 8, inputs);
    if (c.text == nullptr) {
      // The streamed text is evaluated only when the expectation fails, that is, when a refusal
      // exists to be dereferenced.
      EXPECT_FALSE(refusal.has_value()) << c.name << ": " << refusal->text;
    } else {
      // An assertion rather than an expectation, because the next lines dereference the refusal. A
      // failure here ends the test, and later rows do not run.
      ASSERT_TRUE(refusal.has_value()) << c.name;
      EXPECT_EQ(refusal->text, c.text) << c.name;
      EXPECT_EQ(refusal->caption, c.caption) << c.name;
    }
    // Compared after a refusal as well: the row with r = 6 and n = 5 must leave exactly those two
    // values set.
    EXPECT_EQ(inputs.r, c.expected.r) << c.name;
    EXPECT_EQ(inputs.n, c.expected.n) << c.name;
    EXPECT_EQ(inputs.times, c.expected.times) << c.name;
    EXPECT_EQ(inputs.threads, c.expected.threads) << c.name;
    EXPECT_EQ(read, c.read) << c.name << ": fields after the failing one are not read";
  }
}

TEST(CheckCountSize, RefusesCountsOfMoreThanAMillionDigits) {
  EXPECT_FALSE(checkCountSize(50000, 100000));
  // A huge n alone is no reason to refuse: choosing 1 gives 4294967295, ten digits, and choosing
  // all of them in the next line gives 1.
  EXPECT_FALSE(checkCountSize(1, 4294967295u));
  EXPECT_FALSE(checkCountSize(4294967295u, 4294967295u));
  EXPECT_FALSE(checkCountSize(1600000, 3300000)) << "about 993,000 digits";
  EXPECT_TRUE(checkCountSize(1700000, 3400000)) << "about 1,023,000 digits";
  // Here r is half of n, where the count is largest: about n x log10(2), or 1.29 billion digits.
  EXPECT_TRUE(checkCountSize(2147483647u, 4294967294u));
  // Either side of the limit (digit counts from GMP's binomial): exactly 1,000,000 digits is
  // allowed, and 1,000,004 is not; the symmetric r gives the same count.
  EXPECT_FALSE(checkCountSize(210823, 4294967295u)) << "exactly 1,000,000 digits";
  EXPECT_FALSE(checkCountSize(4294967295u - 210823, 4294967295u));
  // One more element multiplies the count by (n - r) / (r + 1), here about 20,371, which is why a
  // single step in r adds four digits.
  EXPECT_TRUE(checkCountSize(210824, 4294967295u)) << "1,000,004 digits";
}

TEST(CheckMemory, RefusesCombinationsThatDoNotFitAndSaysWhatToChange) {
  const std::uint64_t gb = 1000000000;
  // {15} sets the combinations alone; repetitions and threads stay 0 and add nothing. An element
  // takes 4 bytes, so 17 of them take 68.
  EXPECT_FALSE(checkMemory(17, {15}, 1020)) << "15 x 68 bytes fit exactly";
  EXPECT_TRUE(checkMemory(17, {15}, 1019));
  EXPECT_FALSE(checkMemory(250000000, {1}, gb)) << "exactly 1 GB fits";
  // With r = 0 the combinations take no bytes, so even 0 usable bytes are enough.
  EXPECT_FALSE(checkMemory(0, {1024}, 0));
  // 2147483647 x 4 bytes is 8,589,934,588, shown as 8.6 GB. With one combination the advice leaves
  // out the threads, as fewer are not possible.
  const auto one = checkMemory(2147483647u, {1}, 8 * gb);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, "The run needs 8.6 GB of memory to hold its combination of 2147483647 elements, "
                       "but this computer can give only 8.0 GB! Choose a smaller R.");
  EXPECT_EQ(one->caption, "");
  const auto many = checkMemory(4294967295u, {15}, 23 * gb);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->text, "The run needs 257.7 GB of memory to hold 15 combinations of 4294967295 elements, "
                        "but this computer can give only 23.0 GB! Choose a smaller R or fewer threads.");
  EXPECT_TRUE(checkMemory(250000001, {1}, gb)) << "4 bytes over";
  // The limit is one below the 64-bit maximum because a need saturated at that maximum would still
  // fit a limit equal to it.
  EXPECT_TRUE(checkMemory(4294967295u, {4294967295u}, UINT64_MAX - 1)) << "the product saturates, never wraps";
  EXPECT_TRUE(checkMemory(1000, {2}, 7999));
  // 2 x 1000 x 4 is 8000 bytes, shown as 8 KB, so the units are decimal.
  EXPECT_EQ(checkMemory(1000, {2}, 7999)->text.substr(0, 30), "The run needs 8 KB of memory t");
}

TEST(CheckMemory, CountsTheRepetitionTimesAndTheThreadsBesideTheCombinations) {
  // 10 combinations of 3 elements: 120 bytes; 2,147,483,647 repetition times: 17.2 GB.
  const auto times = checkMemory(3, {10, 2147483647u}, 16000000000u);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->text, "The run needs 17.2 GB of memory to hold 10 combinations of 3 elements and the times of "
                         "2147483647 repetitions, but this computer can give only 16.0 GB! Choose a smaller R, fewer "
                         "threads or fewer repetitions.");
  // 10 x 3 x 4 bytes for the combinations and 1000 x 8 for the times make 8120.
  EXPECT_FALSE(checkMemory(3, {10, 1000}, 8120));
  EXPECT_TRUE(checkMemory(3, {10, 1000}, 8119));
  // Under an address-space limit each thread's stack and arena count: two threads of 72 MiB.
  const std::uint64_t reserve = 72u << 20;
  // The braces give combinations, repetitions, threads and bytes a thread, in that order: 4000 + 8
  // bytes beside the two reserves.
  EXPECT_FALSE(checkMemory(1000, {1, 1, 2, reserve}, 4008 + 2 * reserve));
  EXPECT_TRUE(checkMemory(1000, {1, 1, 2, reserve}, 4007 + 2 * reserve));
  EXPECT_TRUE(checkMemory(1, {1, 0, 4294967295u, UINT64_MAX / 2}, UINT64_MAX - 1)) << "saturates, never wraps";
  // When the stacks are most of the need, the refusal says so, and that R does not matter.
  const auto stacks = checkMemory(1, {1024, 1, 1025, reserve}, 1000000000u);
  ASSERT_TRUE(stacks);
  EXPECT_EQ(stacks->text, "The run needs 77.4 GB of memory, most of it for the stacks of its 1025 threads (75.5 MB "
                          "each), but this computer can give only 1.0 GB! Choose fewer threads, or raise the limit on "
                          "this process's memory (ulimit -v).");
}

TEST(CheckMemory, ShowsEnoughDigitsThatTheTwoFiguresDiffer) {
  // 512,100,000 elements need 2,048,400,000 bytes of 2,048,000,000: "2.0 GB of 2.0 GB" said nothing.
  const auto close = checkMemory(512100000u, {1}, 2048000000u);
  ASSERT_TRUE(close);
  // Four decimals are the fewest that tell the figures apart: with three, both would read 2.048.
  EXPECT_NE(close->text.find("needs 2.0484 GB"), std::string::npos) << close->text;
  EXPECT_NE(close->text.find("give only 2.0480 GB"), std::string::npos) << close->text;
  const auto bytes = checkMemory(1, {500000001}, 2000000000u);  // 4 bytes over
  ASSERT_TRUE(bytes);
  // The need is 2,000,000,004 bytes, so the difference first shows in the ninth decimal.
  EXPECT_NE(bytes->text.find("needs 2.000000004 GB"), std::string::npos) << bytes->text;
}

TEST(DisplayCount, ShowsEveryDigitBelowTenThousandAndAbbreviatesAbove) {
  EXPECT_EQ(displayCount(combinationCount(17, 34)), "2333606220");
  std::string belowLimit = displayCount(combinationCount(16000, 33000));
  EXPECT_EQ(belowLimit, bigIntegerToString(combinationCount(16000, 33000)));
  // Twenty digits are kept at each end. The tail is cut from the decimal text, so its leading 0
  // has to stay.
  EXPECT_EQ(displayCount(combinationCount(20000, 40000)),
            "63202449561848590095…05997416195346850784 (12039 digits)");  // from Python's math.comb
}

TEST(ResultsText, PrintsTheRunLineForLine) {
  RunRequest request;
  request.r = 15;
  request.n = 30;
  request.threads = 4294967295u;  // printed as a signed number
  request.times = 3;
  request.durationMs = 1234;
  // No process count is passed, so the expected text has no line for it. The processors come from
  // the argument, not from the request.
  EXPECT_EQ(resultsText(request, 8, "155117520"),
            "R: 15,\nN: 30,\nNumber of Threads: -1,\nNumber of Times: 3,\nNumber of processor detected: 8,\n"
            "Total Duration Taken: 1234msec,\nTotal Combinations: 155117520");
}

}  // namespace
}  // namespace kalvex
