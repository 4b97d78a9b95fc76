#pragma once

#include <gmp.h>

namespace kalvex::detail {

// RAII for an mpz that a computation fills before a BigUnsigned or BigInteger adopts it.
struct TempMpz {
  mpz_t z;
  TempMpz() { mpz_init(z); }
  ~TempMpz() { mpz_clear(z); }
  TempMpz(const TempMpz&) = delete;
  TempMpz& operator=(const TempMpz&) = delete;
};

}  // namespace kalvex::detail
