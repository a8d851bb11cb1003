#pragma once
#include "platform/cloud/ListenerRegistration.h"

#include <QtGlobal>
#include <functional>
#include <mutex>

namespace platform::cloud {

class DocumentSource;

struct ListenerRegistration::State {
    // Guards removed; held while the listener runs, so that remove() from
    // another thread returns only after a running delivery has ended.
    std::recursive_mutex mutex;
    bool removed = false;
    // Set before the registration is handed out, never changed.
    std::weak_ptr<DocumentSource> store;
    // Store queue only.
    quint64 id = 0;

    template <class F>
    void deliver(F&& f) {
        std::lock_guard lock(mutex);
        if (!removed) f();
    }
};

// Adds a listener to the store on its queue (add returns the store's
// listener id) and hands back its registration.
std::shared_ptr<ListenerRegistration> attachListener(
    const std::shared_ptr<DocumentSource>& store, std::function<quint64(const std::shared_ptr<ListenerRegistration::State>&)> add);
// A registration whose listener only receives the given failure.
std::shared_ptr<ListenerRegistration> failedListener(std::function<void()> reportFailure);

}  // namespace platform::cloud
