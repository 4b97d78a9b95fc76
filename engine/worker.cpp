#include "engine/worker.h"

#include <exception>
#include <new>

#include "engine/walk.h"

namespace kalvex {

std::uint32_t WorkerThreadProc(void* param) {
  auto* slot = static_cast<WorkerSlot*>(param);
  try {
    Combination comb(slot->r, 0);
    walkSlice(slot->n, slot->r, slot->first, slot->last, comb, KeepAlive{});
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
  enginePlatform().setEvent(slot->doneEvent);
  return 0;
}

std::vector<WorkerSlot> assignSlices(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                     std::uint32_t threads) {
  const BigInteger share = total / BigInteger(threads);
  std::vector<WorkerSlot> slots(threads);
  BigInteger running;
  for (std::uint32_t i = 0; i < threads; ++i) {
    WorkerSlot& slot = slots[i];
    slot.n = n;
    slot.r = r;
    slot.first = running;
    running += share;
    slot.last = i + 1 == threads ? total : running;
  }
  return slots;
}

}  // namespace kalvex
