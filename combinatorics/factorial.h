#pragma once

#include <cstdint>
#include <string>

#include "bigint/big_integer.h"

namespace kalvex {

// The process-wide table of the decimal texts of 0! to 100!. It is loaded only around a
// count and has one writer at a time (no lock): the UI thread while no run exists, or the
// controller before it starts any worker.
struct FactorialTable {
  std::string* entries = nullptr;  // 101 texts while loaded, else null
  bool loaded = false;
};

// Allocates the table and fills it from the built-in texts; does nothing when loaded.
void loadFactorialTable();
// Frees the table, if any, and marks it unloaded.
void unloadFactorialTable();
// The table loaded for the life of a scope, such as one count, and unloaded on every way out.
class LoadedFactorialTable {
 public:
  LoadedFactorialTable() { loadFactorialTable(); }
  ~LoadedFactorialTable() { unloadFactorialTable(); }
  LoadedFactorialTable(const LoadedFactorialTable&) = delete;
  LoadedFactorialTable& operator=(const LoadedFactorialTable&) = delete;
};
// The table's current state, for callers that check the lifecycle.
const FactorialTable& factorialTable() noexcept;

// k! exactly: parsed from the table while it is loaded and k <= 100, otherwise multiplied
// out (by binary splitting; the same value as the plain loop 2 × 3 × … × k).
BigInteger factorial(std::uint32_t k);

}  // namespace kalvex
