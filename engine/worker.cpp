#include "engine/worker.h"

#include <exception>
#include <new>

namespace kalvex {

std::uint32_t WorkerThreadProc(void* param) {
  auto* slot = static_cast<WorkerSlot*>(param);
  try {
    Combination comb(slot->r, 0);
    walkSlot(*slot, comb, KeepAlive{});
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

}  // namespace kalvex
