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
    // The guest's last uploads end shortly after its screens: one release,
    // two seconds after the last request.
    static std::atomic<quint64> requests{0};
    const quint64 request = ++requests;
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::Background)->asyncAfter(2.0, [request] {
        if (request == requests) malloc_trim(0);
    });
}

}  // namespace tolva
