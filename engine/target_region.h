#pragma once

// Regions of code compiled for one instruction set beyond the build's own, as the table kernel's
// paths are: every function between KALVEX_BEGIN_TARGET("avx2") and KALVEX_END_TARGET is
// compiled for it, and must be called only where the processor has it.
#define KALVEX_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KALVEX_BEGIN_TARGET(isa) KALVEX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KALVEX_END_TARGET KALVEX_PRAGMA(clang attribute pop)
#else
#define KALVEX_BEGIN_TARGET(isa) KALVEX_PRAGMA(GCC push_options) KALVEX_PRAGMA(GCC target(isa))
#define KALVEX_END_TARGET KALVEX_PRAGMA(GCC pop_options)
#endif
