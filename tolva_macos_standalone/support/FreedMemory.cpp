#include "support/FreedMemory.h"

#include "platform/foundation/DispatchQueue.h"

#include <QtGlobal>
#include <atomic>
#include <malloc.h>

namespace tolva {

void limitHeapArenas() {
    // The library's default is eight per core, each keeping its own free
    // memory. An explicit choice in the environment stands.
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) return;
    mallopt(M_ARENA_MAX, 2);
}

void releaseFreedMemory() {
    static std::atomic<bool> waiting{false};
    if (waiting.exchange(true)) return;
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::Background)->async([] {
        waiting = false;
        malloc_trim(0);
    });
}

}  // namespace tolva
