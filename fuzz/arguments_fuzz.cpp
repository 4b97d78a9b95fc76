// kalvex-bench's number arguments against the rule it states: digits only, and for sizes a
// value of at most 4294967295; a refusal's message stays one short line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/arguments.h"

using namespace kalvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  std::string significant;
  if (digitsOnly) {
    const std::size_t z = text.find_first_not_of('0');
    significant = z == std::string::npos ? "0" : text.substr(z);
  }
  const bool sizeFits = digitsOnly && (significant.size() < 10 || (significant.size() == 10 && significant <= "4294967295"));
  try {
    const std::uint32_t v = parseSize("R", text);
    if (!sizeFits || std::to_string(v) != significant) std::abort();
  } catch (const UsageError& e) {
    if (sizeFits || e.text.size() > 120 || (e.text.find('\n') != std::string::npos && text.find('\n') == std::string::npos)) {
      std::abort();
    }
  }
  try {
    const BigInteger rank = parseRank("RANK", text);
    if (!digitsOnly || bigIntegerToString(rank) != significant) std::abort();
  } catch (const UsageError& e) {
    if (digitsOnly || e.text.size() > 120) std::abort();
  }
  return 0;
}
