/*
 * Checks and converts decimal text from the command line, throwing a UsageError that quotes the
 * refused argument shortened.
 */
#include "cli/arguments.h"

namespace kalvex {

namespace {

// The argument as the message quotes it: short enough for one line.
std::string quoted(const std::string& text) {
  constexpr std::size_t kShown = 40;
  return "\"" + (text.size() <= kShown ? text : text.substr(0, kShown) + "...") + "\"";
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::uint32_t parseSize(const char* name, const std::string& text) {
  // Leading zeros go first, so "0007" becomes "7" and "000" becomes "0". At most ten digits then
  // reach stoull, which cannot overflow it. Longer or non-digit text becomes ~0ull and fails the
  // range check below.
  const std::size_t start = allDigits(text) ? text.find_first_not_of('0') : 0;
  const std::string digits = start == std::string::npos ? "0" : text.substr(start);
  const unsigned long long value = allDigits(text) && digits.size() <= 10 ? std::stoull(digits) : ~0ull;
  if (value > 0xFFFFFFFFu) {
    throw UsageError{std::string(name) + " must be a whole number from 0 to 4294967295, not " + quoted(text)};
  }
  return static_cast<std::uint32_t>(value);
}

BigInteger parseRank(const char* name, const std::string& text) {
  if (!allDigits(text)) throw UsageError{std::string(name) + " must be a whole number of 0 or more, not " + quoted(text)};
  return stringToBigInteger(text);
}

}  // namespace kalvex
