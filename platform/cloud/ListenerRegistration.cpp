/*
 * Ties listener handles to a store: adding and removing both run on the store's queue, while a
 * State shared by handle, queued work and callbacks decides under its mutex whether the listener
 * may still run.
 */
#include "platform/cloud/ListenerRegistration.h"

#include "platform/cloud/ListenerState.h"
#include "platform/cloud/Snapshots.h"
#include "platform/cloud/Store.h"

namespace platform::cloud {

ListenerRegistration::ListenerRegistration(std::shared_ptr<State> state) : state_(std::move(state)) {}

ListenerRegistration::~ListenerRegistration() = default;

void ListenerRegistration::remove() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->removed) return;
        state_->removed = true;
    }
    auto state = state_;
    if (auto store = state->store.lock())
        store->queue()->async([store, state] { store->removeListener(state->id); });
}

std::shared_ptr<ListenerRegistration> attachListener(
    const std::shared_ptr<DocumentSource>& store, std::function<quint64(const std::shared_ptr<ListenerRegistration::State>&)> add) {
    auto state = std::make_shared<ListenerRegistration::State>();
    state->store = store;
    store->queue()->async([state, add = std::move(add)] {
        std::lock_guard lock(state->mutex);
        // When remove() came before this ran, the listener is not added at all. The add runs under
        // the lock, so a remove() on another thread waits until the id is set.
        if (!state->removed) state->id = add(state);
    });
    return std::make_shared<ListenerRegistration>(state);
}

std::shared_ptr<ListenerRegistration> failedListener(std::function<void()> reportFailure) {
    auto state = std::make_shared<ListenerRegistration::State>();
    // Going through deliver() lets a remove() made before this runs suppress the failure.
    Snapshots::onMain([state, reportFailure = std::move(reportFailure)] { state->deliver(reportFailure); });
    return std::make_shared<ListenerRegistration>(state);
}

}  // namespace platform::cloud
