#pragma once
// A record type's list of observers that watch several record types, told in
// the order they registered. Holds its observers weakly; a gone observer's
// entry is dropped at the next telling. Used on the main thread only. (Which
// mechanism serves what: see AnyHasObserver.h.)
//
// This list is the records' counterpart of a platform::NotificationCenter
// broadcast: every record type posts its changes here and each observer is
// told them all, the record type standing where a notification's name would.
// It stays a list of its own because its observers are held weakly by
// identity (registering again replaces the block in its place) rather than
// through tokens, and a telling logs the dead blocks it dropped.

#include "support/IsObserverOfMultipleTypes.h"
#include "support/ObserverBlocks.h"

#include <QObject>
#include <QPointer>
#include <concepts>
#include <functional>
#include <memory>

namespace tolva {

class AnyHasObserverOfMultipleTypes {
public:
    // Answers false when its observer is gone.
    using Block = std::function<bool(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                                     const QVariantMap& previousValues)>;

    // Registering again replaces the observer's earlier block.
    void addObserver(const std::shared_ptr<IsObserverOfMultipleTypes>& observer);
    template <class O>
        requires std::derived_from<O, QObject> && std::derived_from<O, IsObserverOfMultipleTypes>
    void addObserver(O* observer) {
        QPointer<O> weak(observer);
        observerDataBlocks_.set(
            static_cast<const IsObserverOfMultipleTypes*>(observer),
            [weak](const QVariantMap& v, std::type_index t, const QVariantMap& i, const QVariantMap& p) {
                if (!weak) return false;
                static_cast<IsObserverOfMultipleTypes*>(weak.data())->dataDidUpdate(v, t, i, p);
                return true;
            });
    }
    void removeObserver(const IsObserverOfMultipleTypes* observer);

    // Calls every registered block once and drops the entries of gone
    // observers. Blocks added or removed meanwhile take effect next time.
    void tellObserversDataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                                    const QVariantMap& previousValues);

    const ObserverBlocks<const IsObserverOfMultipleTypes*, Block>& observerDataBlocks() const {
        return observerDataBlocks_;
    }

private:
    ObserverBlocks<const IsObserverOfMultipleTypes*, Block> observerDataBlocks_;
};

}  // namespace tolva
