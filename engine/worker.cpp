/*
 * Runs one worker on its own thread and measures it. WorkerThreadProc takes a slot, has
 * walkAccounted pin the thread and time the walk, and turns whatever is thrown into text in the
 * slot before it signals. The walk goes through walkSlotTimed, whose hook lets the account grow at
 * each chunk's start. Accounts of repeated runs are then merged worker by worker.
 */
#include "engine/worker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "platform/thread_probe.h"

namespace kalvex {

void WorkerAccount::seenOn(std::int64_t processor) {
  if (processor < 0) return;
  const auto cpu = static_cast<std::uint32_t>(processor);
  // The list stays sorted and without duplicates, as the binary search needs: 3 noted on {1, 4}
  // goes in before the 4, and a second 3 changes nothing.
  const auto at = std::lower_bound(cpus.begin(), cpus.end(), cpu);
  if (at == cpus.end() || *at != cpu) cpus.insert(at, cpu);
}

void WorkerAccount::add(const WorkerAccount& other) {
  combinations += other.combinations;
  chunks += other.chunks;
  wallNs += other.wallNs;
  endNs += other.endNs;
  // A total survives only when both sides have one, since a sum over some of the runs would pass
  // for the whole. A fresh account, its cpuNs unset, is therefore no neutral start for adding up.
  cpuNs = cpuNs && other.cpuNs ? std::optional<std::uint64_t>(*cpuNs + *other.cpuNs) : std::nullopt;
  involuntarySwitches = involuntarySwitches && other.involuntarySwitches
                            ? std::optional<std::uint64_t>(*involuntarySwitches + *other.involuntarySwitches)
                            : std::nullopt;
  for (std::uint32_t cpu : other.cpus) seenOn(cpu);
  if (counts && other.counts) {
    *counts += *other.counts;
  } else {
    counts.reset();
  }
  if (hardwareReason.empty()) hardwareReason = other.hardwareReason;
}

void addWorkers(std::vector<WorkerResult>& sum, const std::vector<WorkerResult>& more) {
  // Copied rather than added to blank accounts, which would lose the optional totals.
  if (sum.empty()) {
    sum = more;
    return;
  }
  for (std::size_t i = 0; i < sum.size() && i < more.size(); ++i) sum[i].account.add(more[i].account);
}

void walkSlotTimed(const WorkerSlot& slot, Combination& comb, ChunkHook atChunk, void* context) {
  walkSlot(slot, comb, KeepAlive{}, [atChunk, context](const BigInteger& first, const BigInteger& last) {
    if (atChunk != nullptr) atChunk(context, first, last);
  });
}

namespace {

// Walks the slot and accounts for it. Raises what the walk raises.
void walkAccounted(WorkerSlot& slot, ThreadProbe& probe) {
  WorkerAccount& account = slot.account;
  // Pinning comes before any clock or counter, so a refusal leaves the account untouched.
  if (slot.pinProcessor >= 0) {
    const auto processor = static_cast<std::uint32_t>(slot.pinProcessor);
    if (const std::string reason = probe.pinCurrentThread(processor); !reason.empty()) {
      slot.failure = "it could not be kept on processor " + std::to_string(processor) + " (" + reason + ")";
      return;
    }
  }
  std::unique_ptr<EventCounter> counter = slot.countEvents ? probe.openEventCounter() : nullptr;
  Combination comb(slot.r, 0);
  // The clocks nest: wall outside, processor time inside, the counters innermost, so that a
  // worker's processor time never exceeds its wall time by what the readings themselves cost.
  ThreadTimes before, after;
  const std::uint64_t start = probe.steadyNs();
  const bool timed = probe.threadTimes(before);
  if (counter) counter->start();
  struct Seen {
    WorkerAccount& account;
    ThreadProbe& probe;
  } seen{account, probe};
  walkSlotTimed(
      slot, comb,
      [](void* context, const BigInteger& first, const BigInteger& last) {
        auto& [chunkAccount, chunkProbe] = *static_cast<Seen*>(context);
        chunkAccount.seenOn(chunkProbe.currentProcessor());
        // Adding before subtracting keeps the running total from dipping below zero: from 0, ranks
        // 1000 to 1500 give 1500, then 500. An empty static slice nets nothing and is no chunk.
        chunkAccount.combinations += last;
        chunkAccount.combinations -= first;
        if (first < last) ++chunkAccount.chunks;
      },
      &seen);
  std::optional<EventCounts> counts;
  if (counter) counts = counter->stop();
  account.seenOn(probe.currentProcessor());
  const bool timedAfter = timed && probe.threadTimes(after);
  const std::uint64_t end = probe.steadyNs();
  account.wallNs += end - start;
  // Measured from the repetition's start, so time spent before `start`, such as on pinning, counts
  // here but not in wallNs.
  account.endNs += end - slot.repetitionStartNs;
  if (timedAfter) {
    account.cpuNs = account.cpuNs.value_or(0) + (after.cpuNs - before.cpuNs);
    if (before.involuntarySwitches && after.involuntarySwitches) {
      account.involuntarySwitches =
          account.involuntarySwitches.value_or(0) + (*after.involuntarySwitches - *before.involuntarySwitches);
    }
  }
  if (counts) {
    addCounts(account.counts, *counts);
    account.hardwareReason = counter->hardwareReason();
  }
}

}  // namespace

std::uint32_t WorkerThreadProc(void* param) {
  auto* slot = static_cast<WorkerSlot*>(param);
  EnginePlatform& platform = enginePlatform();
  try {
    walkAccounted(*slot, threadProbe());
  } catch (const std::bad_alloc&) {
    slot->failure = "out of memory";
  } catch (const std::exception& e) {
    // Copying the message may itself throw, and an exception leaving here would skip the signal
    // that the waiter needs.
    try {
      slot->failure = e.what();
    } catch (...) {
      slot->failure = "out of memory";
    }
  } catch (...) {
    slot->failure = "unknown failure";
  }
  platform.setEvent(slot->doneEvent);
  return 0;
}

}  // namespace kalvex
