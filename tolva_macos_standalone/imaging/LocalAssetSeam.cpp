/*
 * Holds one process-wide lookup behind a mutex; a path query copies it and then calls the copy.
 */
#include "imaging/LocalAssetSeam.h"

#include <mutex>

namespace tolva {

namespace {
std::mutex lookupMutex;
LocalAssetSeam::Lookup& lookupSlot() {
    static LocalAssetSeam::Lookup lookup;
    return lookup;
}
}  // namespace

void LocalAssetSeam::setLocalUrlLookup(Lookup lookup) {
    std::lock_guard lock(lookupMutex);
    lookupSlot() = std::move(lookup);
}

std::optional<QUrl> LocalAssetSeam::localUrl(const QString& storagePath) {
    Lookup lookup;
    {
        // Only the copy is made under the lock, so a slow lookup does not block others and may
        // itself replace the lookup without deadlock.
        std::lock_guard lock(lookupMutex);
        lookup = lookupSlot();
    }
    if (!lookup) return std::nullopt;
    return lookup(storagePath);
}

}  // namespace tolva
