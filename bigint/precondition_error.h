#pragma once

#include <stdexcept>
#include <string>

namespace kalvex {

// Raised when a caller breaks a documented precondition (division by zero, r > n, ...).
// Callers validate their inputs first, so in normal use nothing raises it.
class PreconditionError : public std::logic_error {
 public:
  explicit PreconditionError(const std::string& text) : std::logic_error(text) {}
  explicit PreconditionError(const char* text) : std::logic_error(text) {}
};

}  // namespace kalvex
