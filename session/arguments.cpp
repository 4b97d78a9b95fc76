/*
 * Reads numbers from the command line strictly: a text is checked for its shape before it is
 * converted, and a refusal is a UsageError that names the argument. parseWhole carries the range
 * and overflow checks that parseSize and parseWholeList lean on, while ranks become a BigInteger
 * and have no numeric range. parseRankArgument sends a rank either straight to parseRank or, for -
 * and @FILE, through readArgumentText, which limits the length of the text before its digits are
 * checked.
 */
#include "session/arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/run_checks.h"
#include "platform/system.h"
#include "text/number_text.h"
#include "text/quoting.h"
#include "text/system_text.h"

namespace kalvex {

namespace {

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

[[noreturn]] void refuseWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max) {
  throw UsageError{name + " must be a whole number from " + groupThousands(min) + " to " + groupThousands(max) +
                   ", not " + quoteArgument(text)};
}

}  // namespace

std::uint64_t parseWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max) {
  if (!allDigits(text)) refuseWhole(name, text, min, max);
  // Leading zeros are skipped before the length is judged, so 007 is 7 and a long run of zeros
  // does not count as too long. Nothing left means the value is 0.
  const std::size_t start = text.find_first_not_of('0');
  if (start == std::string::npos) {
    if (min > 0) refuseWhole(name, text, min, max);
    return 0;
  }
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer number cannot fit.
  if (text.size() - start > 20) refuseWhole(name, text, min, max);
  std::uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so value cannot wrap. With max 25, the text 26 reaches value 2
    // and digit 6: (25 - 6) / 10 is 1, 2 is greater, and it is refused; 25 gives 20 / 10 = 2 and
    // passes. digit > max comes first because max - digit would otherwise wrap.
    if (digit > max || value > (max - digit) / 10) refuseWhole(name, text, min, max);  // value * 10 + digit > max
    value = value * 10 + digit;
  }
  if (value < min) refuseWhole(name, text, min, max);
  return value;
}

double parseDecimal(const std::string& name, const std::string& text, double min, double max, bool open) {
  // Digits with a point and an exponent ("0.05", "5e-3", "1e-300"); no sign of its own, no hex,
  // no inf or nan.
  char* end = nullptr;
  const bool shaped = !text.empty() && text.size() <= 40 &&
                      text.find_first_not_of("0123456789.eE+-") == std::string::npos &&
                      (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.');
  const double value = shaped ? std::strtod(text.c_str(), &end) : std::nan("");
  // A text that strtod did not use up, such as 1.2.3 or 1e, leaves end before the terminator, and
  // 1e999 overflows to infinity. Both are refused, as is a misshapen text, for which end is still
  // null.
  const bool whole = end != nullptr && *end == '\0' && std::isfinite(value);
  if (!whole || (open ? value <= min : value < min) || (open ? value >= max : value > max)) {
    throw UsageError{name + " must be a number " + (open ? "between " : "from ") + formatNumber("%g", min) +
                     (open ? " and " : " to ") + formatNumber("%g", max) + ", not " + quoteArgument(text)};
  }
  return value;
}

std::uint32_t parseSize(const std::string& name, const std::string& text) {
  return static_cast<std::uint32_t>(parseWhole(name, text, 0, 0xFFFFFFFFu));
}

BigInteger parseRank(const std::string& name, const std::string& text) {
  if (!allDigits(text)) throw UsageError{name + " must be a whole number of 0 or more, not " + quoteArgument(text)};
  return stringToBigInteger(text);
}

bool isArgumentFromElsewhere(const std::string& text) { return text == "-" || (!text.empty() && text[0] == '@'); }

std::string readArgumentText(const std::string& name, const std::string& text, std::size_t longest) {
  const bool fromStdin = text == "-";
  const std::string source = fromStdin ? std::string("standard input") : quotePath(text.substr(1));
  std::FILE* in = fromStdin ? stdin : openFile(text.substr(1), "rb");
  if (in == nullptr) throw UsageError{"cannot read " + name + " from " + source + " (" + std::strerror(errno) + ")"};
  // A file known to be too long is refused before a byte of it is read.
  std::error_code ec;
  const std::filesystem::path file = pathOf(text.substr(1));
  // Pipes and devices are not regular files and meet the limit in the read loop instead. A failed
  // size query returns the largest value, which would look too long; the test of ec lets it pass.
  if (!fromStdin && std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > longest && !ec) {
    std::fclose(in);
    throw UsageError{name + " from " + source + " is longer than " + groupThousands(longest) + " bytes"};
  }
  // Reading stops once more than longest bytes are held, so read stays within one buffer of the
  // limit, and the excess is what the length check below sees.
  std::string read;
  char buffer[1 << 16];
  std::size_t got = 0;
  errno = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && read.size() <= longest) read.append(buffer, got);
  // The error flag and errno are both taken before fclose, which ends the use of the stream and
  // may change errno.
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  if (!fromStdin) std::fclose(in);
  if (failed) throw UsageError{"cannot read " + name + " from " + source + " (" + std::strerror(error != 0 ? error : EIO) + ")"};
  if (read.size() > longest) {
    throw UsageError{name + " from " + source + " is longer than " + groupThousands(longest) + " bytes"};
  }
  return read;
}

BigInteger parseRankArgument(const std::string& name, const std::string& text) {
  if (!isArgumentFromElsewhere(text)) return parseRank(name, text);
  const std::string source = text == "-" ? std::string("standard input") : quotePath(text.substr(1));
  // No rank has more digits than the largest count kalvex-bench forms; a little room for spaces.
  const std::string digits = readArgumentText(name, text, kMaxCountDigits + 4096);
  const std::size_t first = digits.find_first_not_of(" \t\r\n");
  const std::size_t last = digits.find_last_not_of(" \t\r\n");
  const std::string rank = first == std::string::npos ? std::string() : digits.substr(first, last - first + 1);
  if (rank.empty() || rank.find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError{name + " from " + source + " must be a whole number of 0 or more, digits only"};
  }
  return stringToBigInteger(rank);
}

std::vector<std::uint32_t> parseWholeList(const std::string& name, const std::string& text, std::uint32_t min,
                                          std::uint32_t max) {
  std::vector<std::uint32_t> values;
  for (const std::string& item : splitOn(text, ',')) {
    // The item's own error is replaced by one that quotes the whole list. An empty item, as in
    // 1,,2 or an empty text, is refused by parseWhole.
    try {
      values.push_back(static_cast<std::uint32_t>(parseWhole(name, item, min, max)));
    } catch (const UsageError&) {
      throw UsageError{name + " must be a comma-separated list of whole numbers from " + groupThousands(min) +
                       " to " + groupThousands(max) + ", not " + quoteArgument(text)};
    }
  }
  return values;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace kalvex
