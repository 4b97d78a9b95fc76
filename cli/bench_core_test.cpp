// kalvex-bench's arithmetic: number arguments, the sweep's table, what a run checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/sweep_table.h"
#include "platform/platform.h"
#include "session/arguments.h"
#include "session/run_session.h"

namespace kalvex {
namespace {

TEST(ParseWhole, TakesDigitsInRangeAndRefusesEverythingElseNamingTheRange) {
  struct Good {
    const char* text;
    std::uint64_t min, max, value;
  };
  // The cases cover both ends of a range, leading zeros, and the largest 64-bit value, which has
  // to be read without wrapping.
  for (const Good& g : {Good{"0", 0, 5, 0}, Good{"5", 0, 5, 5}, Good{"0007", 1, 1024, 7}, Good{"1024", 1, 1024, 1024},
                        Good{"4294967295", 0, 4294967295u, 4294967295u},
                        Good{"18446744073709551615", 0, ~0ull, ~0ull}}) {
    EXPECT_EQ(parseWhole("-t/--threads", g.text, g.min, g.max), g.value) << g.text;
  }
  // "0" and "1025" are well-formed but lie just outside 1 to 1024. 18446744073709551616 is 2^64,
  // which would wrap to 0 if overflow went unnoticed.
  for (const char* bad : {"", "abc", "12abc", "0x10", "1e3", "1.5", " 4", "4 ", "-1", "+4", "0", "1025",
                          "99999999999999999999999", "18446744073709551616"}) {
    try {
      parseWhole("-t/--threads", bad, 1, 1024);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.text, "-t/--threads must be a whole number from 1 to 1,024, not \"" + std::string(bad) + "\"");
    }
  }
  // A refusal never echoes a long argument in full.
  try {
    parseSize("R", std::string(131000, '7'));
    ADD_FAILURE();
  } catch (const UsageError& e) {
    // The bound leaves room for the name, the range and the 40 quoted characters, but not for the
    // 131000 digits given.
    EXPECT_LT(e.text.size(), 120u);
  }
}

TEST(ParseWholeList, ReadsCommaSeparatedCounts) {
  // The order given is kept here. Sorting is left to sweepThreadCounts, tested below.
  EXPECT_EQ(parseWholeList("-t", "1,2,8,4", 1, 1024), (std::vector<std::uint32_t>{1, 2, 8, 4}));
  EXPECT_EQ(parseWholeList("-t", "16", 1, 1024), (std::vector<std::uint32_t>{16}));
  // An empty item is refused wherever it stands, and one bad item refuses the whole list: "0,4"
  // fails on the 0 although 4 is in range.
  for (const char* bad : {"", "1,,2", "1,2,", ",1", "1;2", "0,4", "1, 2", "2000"}) {
    EXPECT_THROW(parseWholeList("-t", bad, 1, 1024), UsageError) << bad;
  }
}

TEST(SweepThreadCounts, DefaultsToPowersOfTwoAndTheProcessors) {
  EXPECT_EQ(defaultThreadCounts(1), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(defaultThreadCounts(8), (std::vector<std::uint32_t>{1, 2, 4, 8}));
  // 15 is no power of two, so it is appended. For 8 above, the processor count is already in the
  // list and appears once.
  EXPECT_EQ(defaultThreadCounts(15), (std::vector<std::uint32_t>{1, 2, 4, 8, 15}));
  // The counts come back sorted, without the second 8, and with the 1 that was not asked for.
  EXPECT_EQ(sweepThreadCounts({8, 2, 8, 4}), (std::vector<std::uint32_t>{1, 2, 4, 8})) << "1 is the base";
}

// Builds a sweep point from raw times in nanoseconds. An empty vector stands for a series that was
// not measured, and the fields not set here keep their defaults.
SweepPoint at(std::uint32_t threads, WalkMode mode, std::vector<std::uint64_t> engine, std::vector<std::uint64_t> ceiling) {
  SweepPoint p;
  p.threads = threads;
  p.mode = mode;
  p.engineNs = std::move(engine);
  p.ceilingNs = std::move(ceiling);
  return p;
}

TEST(SweepTable, SpeedUpsEfficienciesAndTheShareOfTheCeiling) {
  // The two modes share a kernel and differ in the second member alone, which is enough to give
  // them separate 1-thread bases.
  const WalkMode table{Kernel::table, 0}, dynamicTable{Kernel::table, 8};
  const std::vector<SweepPoint> points = {
      at(1, WalkMode{}, {1000, 1200, 1100}, {900, 1000, 950}),  // medians 1100 and 950
      at(2, WalkMode{}, {600, 550, 700}, {480, 475, 490}),  // 600 and 480
      at(4, WalkMode{}, {400}, {}),  // no ceiling measured here
      at(1, table, {500}, {450}),  // another kernel: its own bases
      at(2, table, {300}, {300}),
      at(2, dynamicTable, {200}, {300}),  // another schedule: no 1-thread base of its own
  };
  const std::vector<SweepRow> rows = sweepTable(points, 1e6);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_DOUBLE_EQ(rows[0].speedup, 1);
  // Speed-up is the 1-thread median over this row's median, 1100 / 600 or about 1.83. Dividing by
  // the 2 threads gives an efficiency of about 0.92.
  EXPECT_DOUBLE_EQ(rows[1].speedup, 1100.0 / 600);
  EXPECT_DOUBLE_EQ(rows[1].efficiency, 1100.0 / 600 / 2);
  EXPECT_DOUBLE_EQ(rows[1].ceilingSpeedup, 950.0 / 480);
  EXPECT_DOUBLE_EQ(rows[0].ofCeiling, 950.0 / 1100) << "one thread: a bare process against the engine";
  EXPECT_DOUBLE_EQ(rows[1].ofCeiling, 480.0 / 600) << "the T processes' time over the engine's, no 1-thread base";
  // The sweep visits 1e6 combinations, so a median of 600 ns gives 1e6 / 600e-9 a second. Two
  // threads spend 1200 ns between them, or 0.0012 ns a combination.
  EXPECT_DOUBLE_EQ(rows[1].rates.combinationsPerSecond, 1e6 / 600e-9);
  EXPECT_DOUBLE_EQ(rows[1].rates.nsPerCombinationPerThread, 600.0 * 2 / 1e6);
  EXPECT_DOUBLE_EQ(rows[2].speedup, 1100.0 / 400);
  EXPECT_FALSE(rows[2].hasCeiling);
  // A missing ratio is NaN rather than 0, so it can't be mistaken for a measured result.
  EXPECT_TRUE(std::isnan(rows[2].ofCeiling));
  EXPECT_DOUBLE_EQ(rows[4].speedup, 500.0 / 300);
  EXPECT_DOUBLE_EQ(rows[4].ceilingSpeedup, 450.0 / 300);
  EXPECT_TRUE(std::isnan(rows[5].speedup)) << "dynamic:8 has no 1-thread run";
  EXPECT_TRUE(std::isnan(rows[5].ceilingSpeedup)) << "the ceiling is the kernel's and the schedule's: none at 1 thread";
  EXPECT_DOUBLE_EQ(rows[5].ofCeiling, 300.0 / 200) << "the share of the ceiling needs no 1-thread run";

  // Without a 1-thread figure (a sweep stopped early) no ratio is claimed.
  const std::vector<SweepRow> partial = sweepTable({at(1, {}, {}, {}), at(2, {}, {500}, {})}, 1e6);
  // The 1-thread point exists but holds no times, so it can't serve as a base. The 2-thread median
  // is still reported.
  EXPECT_TRUE(std::isnan(partial[1].speedup));
  EXPECT_EQ(partial[1].engine.median, 500);
}

TEST(SweepExports, CsvAndMarkdownHaveOneRowPerThreadCount) {
  const std::vector<SweepRow> rows = sweepTable({at(1, {}, {2000000000}, {}), at(2, {}, {1000000000}, {})}, 10);
  // The times are in seconds here. Ten combinations in 2 s make 5 a second and 2e8 ns each. With
  // two threads the run takes 1 s, but the cost per thread is unchanged. The three ceiling columns
  // stay empty, so each row ends in commas.
  EXPECT_EQ(sweepCsv(rows),
            "kernel,schedule,threads,mean,stddev,median,min,max,combinations_per_second,ns_per_combination_per_thread,"
            "speedup,efficiency,ceiling_median,ceiling_speedup,of_ceiling\n"
            "successor,static,1,2,0,2,2,2,5,200000000,1,1,,,\n"
            "successor,static,2,1,0,1,1,1,10,200000000,2,1,,,\n");
  EXPECT_EQ(sweepMarkdown(rows),
            "| Kernel | Schedule | Threads | Median [ms] | Min [ms] | Max [ms] | Combinations/s | Speed-up | Efficiency |\n"
            "|:---|:---|---:|---:|---:|---:|---:|---:|---:|\n"
            "| successor | static | 1 | 2000.000 | 2000.000 | 2000.000 | 5 | 1.00 | 100% |\n"
            "| successor | static | 2 | 1000.000 | 1000.000 | 1000.000 | 10 | 2.00 | 100% |\n");
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

TEST(ParsePin, TakesTheThreeModesAndRefusesAnythingElse) {
  EXPECT_EQ(parsePin("none"), PinMode::none);
  EXPECT_EQ(parsePin("spread"), PinMode::spread);
  EXPECT_THROW(parsePin("tight"), UsageError);
}

TEST(CheckHostMemory, TheProcessesOfOneHostAreCheckedTogether) {
  const std::uint32_t r = 250000000;  // 1 GB a combination
  // Room for three combinations, six threads and a little more.
  const std::uint64_t usable = 3000000000u + 2 * 3 * threadReserveBytes() + (1u << 20);
  // Scales one process's footprint to several equal ones on a host. The bytes per thread are a
  // rate, so they are not multiplied.
  auto sum = [](std::uint32_t threads, std::uint32_t processes) {
    const RunFootprint one = footprintOfRun(threads, 1);
    return RunFootprint{one.combinations * processes, one.repetitions * processes, one.threads * processes,
                        one.threadBytes};
  };
  // Two processes of 2 threads on alpha need 4 GB of its 3 GB; one of 2 and one of 1, 3 GB.
  const auto alpha = checkHostMemory(r, sum(2, 2), 2, "alpha", usable);
  ASSERT_TRUE(alpha);
  // rfind with position 0 tests for a prefix, so the message has to begin with this sentence.
  EXPECT_EQ(alpha->text.rfind("The 2 processes on alpha share its memory. The run needs 4.0", 0), 0u) << alpha->text;
  EXPECT_NE(alpha->text.find("Or start fewer processes on one host."), std::string::npos);
  // Starts from one process of 2 threads and adds a smaller one by hand, since sum only handles
  // equal processes. That makes three combinations of 1 GB, which usable has room for.
  RunFootprint unequal = sum(2, 1);
  unequal.combinations += 1;
  unequal.threads += 2;
  unequal.repetitions += 1;
  EXPECT_FALSE(checkHostMemory(r, unequal, 2, "alpha", usable)) << "3 GB fit";
  // One usable byte could not hold the run, so an empty result shows that a single process is not
  // checked here at all.
  EXPECT_FALSE(checkHostMemory(r, sum(2, 1), 1, "beta", 1)) << "a process alone was checked by prepareRun";
  EXPECT_FALSE(checkHostMemory(r, sum(2, 2), 2, "alpha", 2 * usable)) << "twice the memory holds both";
}

TEST(SweepTable, ShowsStealOnlyWhereAHypervisorTookAny) {
  SweepSetup setup;
  SweepPoint quiet = at(1, {}, {1000, 1000}, {});
  quiet.stealFractions = {0.0, 0.0};
  // Steal that was measured as zero adds no column.
  EXPECT_EQ(sweepTableText(setup, sweepTable({quiet}, 10)).find("steal"), std::string::npos);
  SweepPoint stolen = at(2, {}, {600, 600, 600}, {});
  // The unknown middle value is left out, not counted as zero: the median of 0.01 and 0.05 is
  // 0.03, shown as 3.0%. Counting it as zero would give 1.0%.
  stolen.stealFractions = {0.01, std::nullopt, 0.05};
  const std::string text = sweepTableText(setup, sweepTable({quiet, stolen}, 10));
  EXPECT_NE(text.find("  steal"), std::string::npos) << text;
  EXPECT_NE(text.find("   3.0%"), std::string::npos) << "the median of the known ones\n" << text;
}

}  // namespace
}  // namespace kalvex
