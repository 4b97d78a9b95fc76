#pragma once

#include <cstdint>
#include <optional>

namespace kalvex {

// Carries out one run: param is the RunRequest, owned by this thread until it is handed back
// through the engine platform with durationMs, durationNs and repetitionNs filled in. The measured time
// covers the count, the slicing and every repetition's thread starts, walks and waits. A
// failure (a thread that cannot start, a worker that fails, a count that cannot be formed)
// is written to the request's `failure`; every started worker is still waited for, and the
// request is always handed back. Returns 0. Its starter counts the run first (runStarting).
std::uint32_t ControllerThreadProc(void* param);

// Counts a run as in progress before the thread of its ControllerThreadProc is started, so that
// a window closed in between sees it; runNotStarted() takes it back when that thread could not
// start. The controller ends the count once it has handed its request back.
void runStarting() noexcept;
void runNotStarted() noexcept;

// True from runStarting() until the run's controller has handed its request back.
bool runInProgress() noexcept;

// How far the run in progress is, for a display: its repetition (from 0) of `times`, and the
// share of that repetition's combinations walked so far, counted as the workers finish chunks
// of ranks (never in the walk itself). Only for a run whose request asked for it
// (reportProgress); nothing otherwise, or between runs.
struct RunProgress {
  std::uint32_t repetition = 0, times = 1;
  double share = 0;
};
std::optional<RunProgress> runProgress();

}  // namespace kalvex
