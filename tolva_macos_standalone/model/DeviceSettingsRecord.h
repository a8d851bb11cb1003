#pragma once
// What the two settings records of the account share: loading their one
// document (restoring it, migrating it from the older document "1", or
// creating defaults), publishing the result, and following the document
// with a listener whose first good snapshot after a load is ignored.
//
// A read that fails is not a missing document: nothing is published or
// written, and the load is tried again a little later with the same owner.
// A load whose owner signed out or changed meanwhile is dropped.
//
// The record in force is newer than the document while this program's own
// writes of it are under way: snapshots that arrive meanwhile (echoes of
// older writes among them) are held, and the last one is published once the
// writes have ended.
//
// T provides typeName, documentId, legacyDocumentId, decode(), newDefault(),
// `static std::optional<QStringList> ownerIds()` (the path parts of its
// collection, none while it cannot load), `static QString
// collectionPathFor(const QStringList&)`, `static void publish(T)`, `static
// std::optional<T> published()`, `static bool accountSignedIn()` (an operator
// account is signed in) and the log lines `logLoading(ids)` and
// `logCreating()`. Main thread only.

#include "model/FirebaseBackedObject.h"
#include "model/FirebaseDataDidChange.h"
#include "model/FirebaseListener.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "support/WLog.h"

#include <QList>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace tolva {

template <class T>
class DeviceSettingsRecord : public FirebaseListener<T> {
    using Base = FirebaseListener<T>;

public:
    using Completion = std::function<void()>;
    using Cache = typename Base::Cache;

    // Seconds before a failed read is tried again.
    static constexpr double retryDelay = 5.0;

    static std::shared_ptr<platform::cloud::Database> database() { return platform::cloud::Database::database(); }

    static bool loadInProgress() { return loadState().inProgress; }
    static bool ignoreFirstListenerSnapshot() { return loadState().ignoreFirst; }
    static const QList<Completion>& pendingLoadCompletions() { return loadState().pending; }

    // Loads, migrates or creates the record and publishes it; `completion`
    // runs once some load has published a record. Requests made while a load
    // runs or while the owner is unknown wait for the next published record.
    static void loadIfPossible(Completion completion = {}) {
        LoadState& s = loadState();
        const std::optional<QStringList> ids = T::ownerIds();
        if (s.inProgress || !ids) {
            if (completion) s.pending.append(std::move(completion));
            return;
        }
        s.inProgress = true;
        const quint64 generation = ++s.generation;
        T::logLoading(*ids);
        readRoot(*ids, generation, std::move(completion));
    }

    // Attaches the document listener of the given owner.
    static void startListener(const QStringList& ids) {
        if (auto& registration = Base::listenerRegistration()) registration->remove();
        loadState().ignoreFirst = true;
        loadState().held.reset();
        Base::listenerRegistration() = document(ids, T::documentId).addSnapshotListener(
            [](const std::optional<platform::cloud::DocumentSnapshot>& snapshot,
               const std::optional<platform::Error>& error) { applyListenerResult(snapshot, error); });
    }

    // Removes the listener (sign-out).
    static void stopListener() {
        if (auto& registration = Base::listenerRegistration()) registration->remove();
        Base::listenerRegistration().reset();
        loadState().held.reset();
    }

    static void applyListenerResult(const std::optional<platform::cloud::DocumentSnapshot>& snapshot,
                                    const std::optional<platform::Error>& error) {
        if (!snapshot) {
            WLog(prefix() + "> doc-listener: ERROR, no snapshot: " +
                 (error ? error->localizedDescription() : QStringLiteral("nil")));
            T::didReceiveSnapshot(firebaseChangeMetadata(true), Base::cache());
            return;
        }
        if (error) WLog(prefix() + "> doc-listener: snap AND error: " + error->localizedDescription());
        std::optional<T> record = decodeSnapshot(*snapshot);
        if (!record) return;
        const Cache previous = Base::cache();
        T::setCache(Cache{{snapshot->documentID(), std::move(*record)}});
        Base::setLoaded(true);
        T::didReceiveSnapshot(firebaseChangeMetadata(false), previous);
        firebaseDataDidChange();
    }

    static void didReceiveSnapshot(const QVariantMap& metadata, const Cache& previous) {
        LoadState& s = loadState();
        if (s.ignoreFirst && metadataFlag(metadata, DataChangeMetadataKey::sourceIsFirebase) &&
            !metadataFlag(metadata, DataChangeMetadataKey::isError)) {
            s.ignoreFirst = false;
            return;
        }
        if (s.writesUnderWay > 0) {
            if (!s.held) s.held = Held{metadata, previous};
            else s.held->metadata = metadata;
            return;
        }
        publishCache(metadata, previous);
    }

    // persistChanges' hooks: a write of the record was handed to the
    // database, and it has ended.
    static void localWriteStarted() { ++loadState().writesUnderWay; }
    static void localWriteEnded() {
        LoadState& s = loadState();
        if (s.writesUnderWay > 0) --s.writesUnderWay;
        if (s.writesUnderWay > 0 || !s.held) return;
        const Held held = *std::exchange(s.held, std::nullopt);
        publishCache(held.metadata, held.previous);
    }

    // Only the multi-type list: these records have no single-type observers.
    static void tellObserversDataDidUpdate(const QVariantMap& metadata, const Cache& previous) {
        Base::observersOfMultipleTypes().tellObserversDataDidUpdate(
            Base::untyped(Base::cache()), std::type_index(typeid(T)), metadata, Base::untyped(previous));
    }

private:
    // A snapshot kept back while writes are under way: its metadata, and
    // the cache from before the first one kept back.
    struct Held {
        QVariantMap metadata;
        Cache previous;
    };
    struct LoadState {
        bool inProgress = false;
        bool ignoreFirst = false;
        quint64 generation = 0;
        QList<Completion> pending;
        int writesUnderWay = 0;
        std::optional<Held> held;
    };

    static void publishCache(const QVariantMap& metadata, const Cache& previous) {
        if (!T::accountSignedIn()) return;
        const Cache& cache = Base::cache();
        if (cache.size() != 1) return;
        T::publish(cache.first());
        Base::throttleNotification(metadata, previous);
    }
    static LoadState& loadState() { return contextSlot<LoadState>(); }

    static QString prefix() { return QStringLiteral("FirebaseBackedObject<") + QLatin1String(T::typeName); }

    static platform::cloud::DocumentReference document(const QStringList& ids, const QString& documentId) {
        return database()->collection(T::collectionPathFor(ids)).document(documentId);
    }

    static std::optional<T> decodeSnapshot(const platform::cloud::DocumentSnapshot& snapshot) {
        if (!snapshot.exists()) return std::nullopt;
        try {
            return T::decode(snapshot.data());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // False when the owner signed out or changed: the load ends, its
    // completion waits for the next published record, and a new owner's load
    // starts, since its requests only waited for this one.
    static bool stillWanted(const QStringList& ids, quint64 generation, const Completion& completion) {
        LoadState& s = loadState();
        if (generation != s.generation) return false;
        const std::optional<QStringList> owner = T::ownerIds();
        if (owner == ids) return true;
        s.inProgress = false;
        if (completion) s.pending.append(completion);
        if (owner) loadIfPossible();
        return false;
    }

    static void retryLater(const QStringList& ids, quint64 generation, Completion completion,
                           const std::optional<platform::Error>& error) {
        WLog(QLatin1String(T::typeName) + QStringLiteral(" loadIfPossible() - read failed, trying again: ") +
             (error ? error->localizedDescription() : QStringLiteral("nil")));
        platform::DispatchQueue::main()->asyncAfter(retryDelay, [ids, generation, completion] {
            if (stillWanted(ids, generation, completion)) readRoot(ids, generation, completion);
        });
    }

    static void readRoot(const QStringList& ids, quint64 generation, Completion completion) {
        document(ids, T::documentId).getDocument([ids, generation, completion](const auto& snapshot, const auto& error) {
            if (!stillWanted(ids, generation, completion)) return;
            if (!snapshot) return retryLater(ids, generation, completion, error);
            if (snapshot->exists()) return restore(ids, snapshot->data(), false, completion);
            T::logCreating();
            readLegacy(ids, generation, completion);
        });
    }

    static void readLegacy(const QStringList& ids, quint64 generation, Completion completion) {
        document(ids, T::legacyDocumentId).getDocument([ids, generation, completion](const auto& snapshot, const auto& error) {
            if (!stillWanted(ids, generation, completion)) return;
            if (!snapshot) return retryLater(ids, generation, completion, error);
            if (!snapshot->exists()) return create(ids, completion, false);
            WLog(QLatin1String(T::typeName) + QStringLiteral(": *migration case*"));
            restore(ids, snapshot->data(), true, completion);
        });
    }

    static void restore(const QStringList& ids, const QVariantMap& data, bool migration, Completion completion) {
        std::optional<T> record;
        try {
            record = T::decode(data);
        } catch (const std::exception&) {
        }
        if (!record) {
            WLog(QLatin1String(T::typeName) + QStringLiteral(": restored nil / no settings, nothing thrown. Creating new."));
            return create(ids, completion, migration);
        }
        T::publish(std::move(*record));
        WLog(QLatin1String(T::typeName) + QStringLiteral(" loadIfPossible() - loaded successfully"));
        finish(ids);
        end(completion, migration);
    }

    static void create(const QStringList& ids, Completion completion, bool migration) {
        const T record = T::newDefault();
        T::publish(record);
        persistChanges(record, true);
        finish(ids);
        end(completion, migration);
    }

    static void finish(const QStringList& ids) {
        loadState().inProgress = false;
        startListener(ids);
        runPending();
    }

    static void end(const Completion& completion, bool migration) {
        if (migration) {
            if (const std::optional<T> published = T::published()) persistChanges(*published, true);
            runPending();
        }
        if (completion) completion();
    }

    static void runPending() {
        const QList<Completion> pending = std::exchange(loadState().pending, {});
        for (const Completion& c : pending)
            if (c) c();
    }
};

}  // namespace tolva
