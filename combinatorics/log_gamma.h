#pragma once

// ln Γ(x) for x > 0 from any thread. std::lgamma writes the sign of Γ to the global signgam, a
// race when several threads unrank at once; lgamma_r returns it instead. Where the C library
// has no lgamma_r (MinGW's), the calls take turns.
#include <cmath>
#ifdef _WIN32
#include <mutex>
#else
#include <math.h>
#endif

namespace kalvex {

inline double logGamma(double x) {
#ifdef _WIN32
  static std::mutex turn;
  const std::lock_guard<std::mutex> lock(turn);
  return std::lgamma(x);
#else
  int sign = 0;
  return ::lgamma_r(x, &sign);
#endif
}

// ln C(n, r) for r <= n, by log-gamma: about 1e-16 of the result off.
inline double logCount(double n, double r) { return logGamma(n + 1) - logGamma(r + 1) - logGamma(n - r + 1); }

}  // namespace kalvex
