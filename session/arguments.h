#pragma once

// kalvex-bench's reading of its numeric arguments: whole decimal numbers and nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "text/number_text.h"
#include "text/quoting.h"

namespace kalvex {

// A refused command line: the message goes to stderr and the exit code is 2.
struct UsageError {
  std::string text;
};

// A whole decimal number from `min` to `max`: digits only, leading zeros allowed; no sign,
// space, point, exponent or base prefix. Raises UsageError otherwise, with one line that
// names `name` and the range and quotes at most the first 40 characters of the text.
std::uint64_t parseWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max);
// parseWhole from 0 to 4294967295.
std::uint32_t parseSize(const std::string& name, const std::string& text);
// A whole decimal number of 0 or more, of any length: digits only. Raises UsageError otherwise.
BigInteger parseRank(const std::string& name, const std::string& text);
// A rank as the commands take it: its digits, or "-" for the digits on standard input, or
// "@FILE" for those in FILE (a rank of a million digits is longer than a command line can be);
// the text read may end in white space. Raises UsageError.
BigInteger parseRankArgument(const std::string& name, const std::string& text);
// Whether an argument is "-" or "@FILE": its text is elsewhere.
bool isArgumentFromElsewhere(const std::string& text);
// The text of standard input ("-") or of FILE ("@FILE"), at most `longest` bytes. Raises
// UsageError naming `name` and the source.
std::string readArgumentText(const std::string& name, const std::string& text, std::size_t longest);

// A comma-separated list of whole numbers, each from min to max ("1,2,4,8"); at least one.
std::vector<std::uint32_t> parseWholeList(const std::string& name, const std::string& text, std::uint32_t min,
                                          std::uint32_t max);

// A decimal number from `min` to `max` (exclusive bounds when `open`): digits with at most one
// point ("5", "0.05", ".5"), nothing else. Raises UsageError naming `name` and the range.
double parseDecimal(const std::string& name, const std::string& text, double min, double max, bool open = false);

// The text's parts between separators: "a,b" gives "a" and "b", "" one empty part.
std::vector<std::string> splitOn(const std::string& text, char separator);

}  // namespace kalvex
