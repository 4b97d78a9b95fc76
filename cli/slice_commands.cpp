/*
 * Answers four questions about the r-element combinations of n indices: how many there are, which
 * one has a given rank, which rank a given one has, and what a range of ranks contains. The
 * command-line parser fills one shared set of argument texts, and the callback of the chosen
 * subcommand turns them into numbers. Each handler refuses bad input with UsageError before it
 * prints anything. Combinations go out through a buffering writer, single numbers through
 * std::cout, and each handler ends by flushing standard output under a name for what was printed.
 */
#include "cli/slice_commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/combination_rank.h"
#include "combinatorics/walk_slice.h"
#include "engine/run_checks.h"
#include "platform/platform.h"
#include "session/arguments.h"
#include "session/engine_run.h"
#include "session/output.h"

namespace kalvex {

namespace {

// The words of a text, split at spaces, tabs and line ends.
std::vector<std::string> splitOnWhiteSpace(const std::string& text) {
  // For " 3  17\n" the words are [1, 2) and [4, 6); the search from 6 then finds nothing and ends
  // the loop. Blank text gives no words.
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Everything stays text until a handler runs, since a rank may have any number of digits or be
// given as - or @FILE. `first` holds RANK for unrank and FIRST for walk.
struct SliceArgs {
  std::string r, n, first, last;
  std::vector<std::string> indices;
};

// The count C(n, r) for a command, after the checks every command shares; `combinations`
// is how many combinations of r elements the command will hold at once.
BigInteger checkedCount(std::uint32_t r, std::uint32_t n, std::uint32_t combinations) {
  if (r > n) throw UsageError{"R (" + std::to_string(r) + ") must not be greater than N (" + std::to_string(n) + ")"};
  // Asked before the count is computed, so a refused size costs no big-number work.
  if (auto refusal = checkRunSize(r, n, RunFootprint{combinations}, usableMemoryBytes())) {
    throw UsageError{refusal->text};
  }
  return combinationCount(r, n);
}

// Writes combinations as lines of space-separated indices, buffered.
class CombinationWriter {
 public:
  // A threshold, not a cap: the buffer can pass it by one space and one index before it is
  // written.
  static constexpr std::size_t kFlushAt = 1 << 16;
  void write(const Combination& comb) {
    // An index has at most 10 digits, so the conversion always fits. std::to_chars adds no
    // terminating zero, hence the append up to `end`.
    char digits[12];
    for (std::size_t i = 0; i < comb.size(); ++i) {
      if (i != 0) buffer_.push_back(' ');
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, comb[i]);
      buffer_.append(digits, end);
      if (buffer_.size() > kFlushAt) flush();  // a combination's text may be far larger than memory
    }
    buffer_.push_back('\n');
    if (buffer_.size() > kFlushAt) flush();
  }
  // Writes what is left and flushes standard output.
  void finish() {
    // No destructor does this: a command that skips finish() loses whatever is still in the
    // buffer.
    flush();
    flushOutput("the combinations");
  }

 private:
  // Raises OutputFailure at once when the output is gone: a walk then stops.
  void flush() {
    writeOutput(buffer_.data(), buffer_.size(), "the combinations");
    buffer_.clear();
  }

  std::string buffer_;
};

int countCommand(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  std::cout << checkedCount(r, n, 0) << '\n';
  flushOutput("the count");
  return 0;
}

int unrankCommand(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  BigInteger rank = parseRankArgument("RANK", a.first);
  BigInteger total = checkedCount(r, n, 1);
  // Ranks start at 0: with R = 2 and N = 5 the count is 10, so 9 is the last rank accepted.
  if (!(rank < total)) throw UsageError{"RANK must be below C(N, R) = " + displayCount(total)};
  Combination comb(r, 0);
  ProgressLine line;  // for the seconds that a rank far from both ends of a huge count takes
  // The order here is n, r, while checkedCount takes r, n; both are plain integers, so a swap
  // would compile.
  combinationAtIndex(n, r, comb, rank, [&line, r](std::uint32_t done) {
    if (line.elapsed() >= 1.0) {
      line.draw("unranking: " + groupThousands(done) + " of " + groupThousands(r) + " positions, " +
                secondsText(line.elapsed()) + " elapsed");
    }
  });
  // Cleared before the combination is written, so the two don't mix on a terminal.
  line.clear();
  CombinationWriter out;
  out.write(comb);
  out.finish();
  return 0;
}

int rankCommand(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  std::vector<std::string> indices = a.indices;
  if (indices.size() == 1 && isArgumentFromElsewhere(indices.front())) {  // a list longer than a command line
    // R indices of at most 10 digits, and room for the spaces and leading zeros people write.
    const std::uint64_t longest = std::min<std::uint64_t>(std::uint64_t{256} << 20, std::uint64_t{12} * r + (1u << 20));
    indices = splitOnWhiteSpace(readArgumentText("the indices", indices.front(), static_cast<std::size_t>(longest)));
  }
  // Must come before the loop below, which reads indices[j] for every j under r. It also keeps a
  // huge R with few indices from allocating a huge combination.
  if (indices.size() != r) {
    throw UsageError{"a combination of R = " + std::to_string(r) + " elements has " + std::to_string(r) +
                     " indices, not " + std::to_string(indices.size())};
  }
  Combination comb(r, 0);
  for (std::uint32_t j = 0; j < r; ++j) comb[j] = parseSize("each index", indices[j]);
  // Called for its refusals alone; the count is dropped.
  checkedCount(r, n, 1);
  if (const auto fault = combinationFault(n, comb)) {
    throw UsageError{"that is not a combination of " + std::to_string(r) + " of the indices 0 to N - 1: " + *fault};
  }
  std::cout << combinationRank(n, comb) << '\n';
  flushOutput("the rank");
  return 0;
}

int walkCommand(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  // Standard input can be read to its end only once, so the second rank would find nothing.
  if (a.first == "-" && a.last == "-") throw UsageError{"FIRST and LAST cannot both come from standard input"};
  BigInteger first = parseRankArgument("FIRST", a.first), last = parseRankArgument("LAST", a.last);
  BigInteger total = checkedCount(r, n, 1);
  // The range is half-open, so equal ranks pass as an empty slice.
  if (last < first) throw UsageError{"FIRST must not be greater than LAST"};
  // LAST may equal the count, unlike RANK in unrank: with a count of 10, 0 to 10 covers everything
  // and 11 is refused.
  if (total < last) throw UsageError{"LAST must not be greater than C(N, R) = " + displayCount(total)};
  Combination comb(r, 0);
  CombinationWriter out;
  // Each combination is turned into text as it is visited, so memory doesn't grow with the length
  // of the slice.
  walkSlice(n, r, first, last, comb, [&out](const Combination& c) { out.write(c); });
  out.finish();
  return 0;
}

}  // namespace

std::vector<Command> addSliceCommands(CLI::App& app) {
  // The options keep references into this object and are filled after this function has returned.
  // The callbacks' copies of the pointer keep it alive, so the returned commands must outlive
  // parsing.
  auto args = std::make_shared<SliceArgs>();
  SliceArgs& slice = *args;
  auto* count = app.add_subcommand("count", "print C(N, R), every digit");
  count->add_option("R", slice.r, "elements in each combination")->required();
  count->add_option("N", slice.n, "elements in the set")->required();
  auto* unrank = app.add_subcommand("unrank", "print the combination of lexicographic rank RANK, as indices");
  unrank->add_option("R", slice.r, "elements in each combination")->required();
  unrank->add_option("N", slice.n, "elements in the set")->required();
  unrank->add_option("RANK", slice.first, "a rank from 0 to C(N, R) - 1, any number of digits; - reads it from standard input, @FILE from FILE")->required();
  auto* rank = app.add_subcommand("rank", "print the lexicographic rank of a combination, the inverse of unrank");
  rank->add_option("R", slice.r, "elements in each combination")->required();
  rank->add_option("N", slice.n, "elements in the set")->required();
  // Not required, so a missing list reaches rankCommand and is refused there by its length.
  rank->add_option("INDEX", slice.indices,
                   "the combination's R indices, increasing, each below N; - reads them from standard input, @FILE "
                   "from FILE");
  auto* walk = app.add_subcommand("walk", "print the combinations of ranks FIRST .. LAST-1, one per line");
  walk->add_option("R", slice.r, "elements in each combination")->required();
  walk->add_option("N", slice.n, "elements in the set")->required();
  walk->add_option("FIRST", slice.first, "the first rank (- or @FILE: from standard input or FILE)")->required();
  walk->add_option("LAST", slice.last, "the rank after the last one, at most C(N, R) (- or @FILE as FIRST)")->required();

  // The callbacks capture `args`, not the reference `slice`, which would own nothing.
  return {{count, [args] { return countCommand(*args); }},
          {unrank, [args] { return unrankCommand(*args); }},
          {rank, [args] { return rankCommand(*args); }},
          {walk, [args] { return walkCommand(*args); }}};
}

}  // namespace kalvex
