#pragma once

// Before any work, the processes of a job say what they are and whether they can go on: a
// process that cannot (its input refused, its host's memory too small, another build) must not
// leave the others waiting in a collective that it never enters. Every process takes part in
// each round, and all of them leave it with the same answer.
#include <cstdint>
#include <string>
#include <vector>

#include "mpi/job.h"

namespace kalvex {

// What one process says of itself in a round.
struct Standing {
  int code = 0;      // 0: ready; otherwise the exit status it would end with
  std::string text;  // why not, for process 0 to say; one line
  std::uint32_t threads = 0, processors = 0;
};

// A standing that refuses, with the command line's exit status 2.
Standing refused(std::string text, int code = 2);

// The build's wire fingerprint: of its version and of the layout of everything its processes
// exchange and write. Processes that differ in it cannot work together.
std::string wireFingerprint();

// One round: every process's standing reaches process 0, which says why the job cannot go on,
// if it cannot (one line per distinct reason, naming the process and its host where not every
// process gave it), and every process returns the same status: 0 to go on, else the status to
// exit with. The greeting every build sends first has a fixed size and its own format line, so
// that a process of another build is named rather than misread. `hosts`, where given, receives
// at process 0 every process's host as its greeting named it.
int agree(const World& world, const Standing& mine, std::vector<std::string>* hosts = nullptr);

}  // namespace kalvex
