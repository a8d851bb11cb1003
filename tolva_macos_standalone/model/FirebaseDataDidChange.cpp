/*
 * Stores the handler in a context slot; firebaseDataDidChange() calls a copy, so a handler that
 * replaces itself mid-call stays alive until it returns.
 */
#include "model/FirebaseDataDidChange.h"

#include "support/ContextSlots.h"

namespace tolva {

namespace {
struct Handler {
    std::function<void()> h;
};
std::function<void()>& handler() { return contextSlot<Handler>().h; }
}  // namespace

void setFirebaseDataDidChangeHandler(std::function<void()> h) { handler() = std::move(h); }
bool hasFirebaseDataDidChangeHandler() { return bool(handler()); }

void firebaseDataDidChange() {
    if (const auto h = handler()) h();
}

}  // namespace tolva
