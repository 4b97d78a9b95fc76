#include "engine/worker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "engine/platform/thread_probe.h"

namespace kalvex {

void WorkerAccount::seenOn(std::int64_t processor) {
  if (processor < 0) return;
  const auto cpu = static_cast<std::uint32_t>(processor);
  const auto at = std::lower_bound(cpus.begin(), cpus.end(), cpu);
  if (at == cpus.end() || *at != cpu) cpus.insert(at, cpu);
}

namespace {

// Walks the slot and accounts for it. Raises what the walk raises.
void walkAccounted(WorkerSlot& slot, ThreadProbe& probe) {
  WorkerAccount& account = slot.account;
  if (slot.pinProcessor >= 0) {
    const auto processor = static_cast<std::uint32_t>(slot.pinProcessor);
    if (const std::string reason = probe.pinCurrentThread(processor); !reason.empty()) {
      slot.failure = "it could not be kept on processor " + std::to_string(processor) + " (" + reason + ")";
      return;
    }
  }
  std::unique_ptr<EventCounter> counter = slot.countEvents ? probe.openEventCounter() : nullptr;
  Combination comb(slot.r, 0);
  ThreadTimes before, after;
  const bool timed = probe.threadTimes(before);
  const std::uint64_t start = probe.steadyNs();
  if (counter) counter->start();
  walkSlot(slot, comb, KeepAlive{}, [&](const BigInteger& first, const BigInteger& last) {
    account.seenOn(probe.currentProcessor());
    account.combinations += last;
    account.combinations -= first;
    if (first < last) ++account.chunks;
  });
  std::optional<EventCounts> counts;
  if (counter) counts = counter->stop();
  const std::uint64_t end = probe.steadyNs();
  account.seenOn(probe.currentProcessor());
  account.wallNs += end - start;
  account.endNs += end - slot.repetitionStartNs;
  if (timed && probe.threadTimes(after)) {
    account.cpuNs = account.cpuNs.value_or(0) + (after.cpuNs - before.cpuNs);
    if (before.involuntarySwitches && after.involuntarySwitches) {
      account.involuntarySwitches =
          account.involuntarySwitches.value_or(0) + (*after.involuntarySwitches - *before.involuntarySwitches);
    }
  }
  if (counts) {
    if (account.counts) {
      *account.counts += *counts;
    } else {
      account.counts = counts;
    }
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
