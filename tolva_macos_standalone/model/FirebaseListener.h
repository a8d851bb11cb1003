#pragma once
// The state that every listener-backed record type T keeps in the current
// context (its cache by document id, the loaded flag, its live query's
// registration, a 0.3 s main-queue throttler and its two observer lists) and
// the snapshot entry point that a live query on the type's collection feeds.
// The context's end removes the live query and drops a pending notification.
//
// T derives from FirebaseListener<T> and provides `static constexpr const
// char* typeName`, `static T decode(const QVariantMap&)` and an optional
// `id`. A type adds follow-ups by declaring its own
//   static void didApplySnapshot(const QVariantMap& metadata, const Cache& previous)
// which ends with throttleNotification(metadata, previous). Every applied
// snapshot then nudges the action queue. Everything runs on the main queue.

#include "model/DataChangeMetadataKey.h"
#include "model/FirebaseDataDidChange.h"
#include "model/RecordFromDocument.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/AnyHasObserver.h"
#include "support/AnyHasObserverOfMultipleTypes.h"
#include "support/ContextSlots.h"
#include "support/Throttler.h"
#include "support/WLog.h"

#include <QMap>
#include <memory>
#include <optional>
#include <typeindex>

namespace tolva {

template <class T>
class FirebaseListener {
public:
    using Cache = QMap<QString, T>;

    // The records as of the last applied snapshot (with in-place edits).
    static Cache& cache() { return statics().cache; }
    // Replaces the cache in one assignment.
    static void setCache(Cache cache) { statics().cache = std::move(cache); }
    // Set each time a snapshot has been applied.
    static bool loaded() { return statics().loaded; }
    static void setLoaded(bool loaded) { statics().loaded = loaded; }
    // The live query's handle; removed before a new query is attached.
    static std::shared_ptr<platform::cloud::ListenerRegistration>& listenerRegistration() {
        return statics().listenerRegistration;
    }
    static Throttler& throttler() { return *statics().throttler; }
    static AnyHasObserver<T>& observers() { return statics().observers; }
    static AnyHasObserverOfMultipleTypes& observersOfMultipleTypes() { return statics().observersOfMultipleTypes; }

    // The snapshot entry point of the type's live query.
    static void snapshotListener(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                 const std::optional<platform::Error>& error, bool keepExisting) {
        auto main = platform::DispatchQueue::main();
        if (!main->isCurrent()) {
            main->async([snapshot, error, keepExisting] { snapshotListener(snapshot, error, keepExisting); });
            return;
        }
        if (!snapshot) {
            WLog(logPrefix() + "> snapshotlistener: ERROR, no snapshot: " + describe(error));
            T::didApplySnapshot(firebaseChangeMetadata(true), cache());
            return;
        }
        if (error) WLog(logPrefix() + "> snapshotlistener: snap AND error: " + describe(error));

        Cache next = keepExisting ? cache() : Cache{};
        for (const platform::cloud::DocumentSnapshot& document : snapshot->documents()) {
            if (std::optional<T> record = recordFromDocument<T>(document)) next.insert(document.documentID(), std::move(*record));
        }
        const int docsCount = snapshot->count();
        WLog(logPrefix() + "> snapshotlistener, docs-count=" + QString::number(docsCount) +
             " decoded-count=" + QString::number(next.size()));
        if (docsCount != next.size() && !keepExisting)
            WLog(logPrefix() + "> snapshotlistener, ERROR - some docs didn't decode. Break here if you want.");

        Cache previous = cache();
        T::setCache(std::move(next));
        setLoaded(true);
        T::didApplySnapshot(firebaseChangeMetadata(false), previous);
        firebaseDataDidChange();
    }

    // The type's follow-ups after a snapshot (and after a failed query).
    static void didApplySnapshot(const QVariantMap& metadata, const Cache& previous) {
        throttleNotification(metadata, previous);
    }

    // Tells the observers 0.3 s after the last call of a burst, with the
    // metadata and previous cache of that last call.
    static void throttleNotification(const QVariantMap& metadata, const Cache& previous) {
        throttler().throttle([metadata, previous] { T::tellObserversDataDidUpdate(metadata, previous); });
    }

    static void tellObserversDataDidUpdate(const QVariantMap& metadata, const Cache& previous) {
        observers().tellObserversDataDidUpdate(cache(), metadata);
        observersOfMultipleTypes().tellObserversDataDidUpdate(untyped(cache()), std::type_index(typeid(T)), metadata,
                                                              untyped(previous));
    }

    // The cache as handed to multi-type observers: id to QVariant of T.
    static QVariantMap untyped(const Cache& cache) {
        QVariantMap out;
        for (auto it = cache.cbegin(); it != cache.cend(); ++it) out.insert(it.key(), QVariant::fromValue(it.value()));
        return out;
    }

protected:
    static QString logPrefix() { return QStringLiteral("FirebaseBackedObject<") + QLatin1String(T::typeName); }

private:
    struct Statics {
        Cache cache;
        bool loaded = false;
        std::shared_ptr<platform::cloud::ListenerRegistration> listenerRegistration;
        std::unique_ptr<Throttler> throttler = std::make_unique<Throttler>(
            platform::DispatchQueue::main(), 0.3, Throttler::IntervalBehavior::waitUntilEnd);
        AnyHasObserver<T> observers{QString::fromLatin1(T::typeName)};
        AnyHasObserverOfMultipleTypes observersOfMultipleTypes;
        ~Statics() {
            if (listenerRegistration) listenerRegistration->remove();
        }
    };
    static Statics& statics() { return contextSlot<Statics>(); }
    static QString describe(const std::optional<platform::Error>& error) {
        return error ? error->localizedDescription() : QStringLiteral("nil");
    }
};

}  // namespace tolva
