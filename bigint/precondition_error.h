#pragma once

#include <stdexcept>
#include <string>

namespace kalvex {

// Raised when a caller breaks a documented precondition (division by zero, r > n, ...), with
// a text that names the values. Callers validate their inputs first, so in normal use nothing
// raises it. A std::invalid_argument, to be caught as one.
class PreconditionError : public std::invalid_argument {
 public:
  explicit PreconditionError(const std::string& text) : std::invalid_argument(text) {}
  explicit PreconditionError(const char* text) : std::invalid_argument(text) {}
};

// Raised for a rank or a slice outside 0 .. C(n, r): a std::out_of_range, naming the values.
class RankOutOfRange : public std::out_of_range {
 public:
  explicit RankOutOfRange(const std::string& text) : std::out_of_range(text) {}
};

}  // namespace kalvex
