// The checks before a run, against the rules as people are told them: a field reads as an
// optional run of white space, one optional sign, then digits up to the first non-digit;
// r, n and the repetitions are refused in that order; threads from 1 to 1,024. Also the
// memory check against 128-bit arithmetic and the count-size check against long double
// log-gamma away from the limit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/run_checks.h"

using namespace kalvex;

namespace {

// The reading rule written out directly; nullopt-like flags for empty and out of range.
struct Model {
  bool empty, outOfRange;
  long long value;
};

Model readModel(const std::string& t) {
  if (t.empty()) return {true, false, 0};
  std::size_t i = 0;
  while (i < t.size() && std::string(" \t\n\r\f\v").find(t[i]) != std::string::npos) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits += t[i++];
  std::size_t z = digits.find_first_not_of('0');
  digits = z == std::string::npos ? "" : digits.substr(z);
  if (digits.size() > 11) return {false, true, 0};
  long long v = digits.empty() ? 0 : std::stoll(digits);
  if (negative) v = -v;
  return {false, v > 2147483647LL || v < -2147483648LL, v};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Four fields separated by 0xFF bytes, then a flags byte.
  std::string fields[4];
  std::size_t f = 0, i = 0;
  for (; i < size && f < 4; ++i) {
    if (data[i] == 0xFF) {
      ++f;
    } else {
      fields[f] += static_cast<char>(data[i]);
    }
  }
  const bool autoThreads = i < size && (data[i] & 1);
  const std::uint32_t processors = 1 + (i < size ? data[i] >> 1 : 0);

  Model m[4];
  for (int k = 0; k < 4; ++k) {
    const FieldReading got = readField(fields[k]);
    m[k] = readModel(fields[k]);
    if (got.empty != m[k].empty || got.outOfRange != m[k].outOfRange) std::abort();
    if (!got.empty && !got.outOfRange && got.value != m[k].value) std::abort();
  }

  RunInputs inputs;
  const auto refusal = checkRunInputs([&](RunField field) { return fields[static_cast<int>(field)]; }, autoThreads,
                                      processors, inputs);
  const auto u32 = [](long long v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); };
  // The first failing rule, in order; nothing when all pass.
  bool refused = true;
  if (m[0].empty || m[0].outOfRange || m[1].empty || m[1].outOfRange || u32(m[0].value) > u32(m[1].value) ||
      m[2].empty || m[2].outOfRange || m[2].value <= 0) {
  } else if (autoThreads) {
    refused = false;
    if (inputs.threads != processors) std::abort();
  } else {
    refused = m[3].outOfRange || m[3].value <= 0 || m[3].value > 1024;
    if (!refused && inputs.threads != u32(m[3].value)) std::abort();
  }
  if (refused != refusal.has_value()) std::abort();
  if (!refused) {
    if (inputs.r != u32(m[0].value) || inputs.n != u32(m[1].value) || inputs.times != u32(m[2].value)) std::abort();
    // The memory check: threads x r x 4 bytes, 8 a repetition and what each thread takes besides,
    // against a budget taken from the input.
    const std::uint64_t budget = std::uint64_t{u32(m[1].value)} * 3 + (std::uint64_t{inputs.times} << 20);
    const std::uint64_t threadBytes = inputs.n & 0xFFFFu;
    const RunFootprint footprint{inputs.threads, inputs.times, inputs.threads + 1, threadBytes};
    __extension__ typedef unsigned __int128 Wide;  // no product below overflows it
    const Wide needed = static_cast<Wide>(inputs.r) * 4 * inputs.threads + static_cast<Wide>(inputs.times) * 8 +
                        static_cast<Wide>(inputs.threads + 1) * threadBytes;
    if (checkMemory(inputs.r, footprint, budget).has_value() != (needed > budget)) std::abort();
    // The count size, where the model's estimate is far enough from the limit to decide.
    const long double log10Count = (std::lgammal(inputs.n + 1.0L) - std::lgammal(inputs.r + 1.0L) -
                                    std::lgammal(static_cast<long double>(inputs.n - inputs.r) + 1.0L)) /
                                   std::log(10.0L);
    if (std::fabs(static_cast<double>(log10Count) - 1e6) > 0.01 &&
        checkCountSize(inputs.r, inputs.n).has_value() != (log10Count >= 1e6L)) {
      std::abort();
    }
  }
  return 0;
}
