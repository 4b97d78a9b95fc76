#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bigint/big_unsigned.h"

namespace kalvex {

// A BigUnsigned written as digits in a base from 2 to 36: the form that every text
// conversion goes through. Digits are kept least significant first; zero has no digits.
class BigUnsignedInABase {
 public:
  using Digit = std::uint8_t;
  using Base = std::uint32_t;

  BigUnsignedInABase(const BigUnsigned& x, Base base);
  // Parses symbols 0-9, then A-Z or a-z for 10 to 35, most significant first. Raises
  // PreconditionError for any other symbol or a digit not below the base.
  BigUnsignedInABase(const std::string& text, Base base);

  Base base() const noexcept { return base_; }
  std::size_t length() const noexcept { return digits_.size(); }
  Digit digit(std::size_t i) const noexcept { return i < digits_.size() ? digits_[i] : 0; }

  explicit operator BigUnsigned() const;
  // Most significant digit first, lower-case letters above 9, "0" for zero.
  explicit operator std::string() const;

 private:
  Base base_;
  std::vector<Digit> digits_;
};

}  // namespace kalvex
