#pragma once
// The documents of one project of a backend service, read, written and
// queried over the network (StoreRoutes.h). Listeners are kept here: one
// change stream per store carries every change the caller may read; each
// listener applies the changes after the place its last read stood at, and
// after a reset or a gap every listener reads its documents again and hears
// only what differs from what it had. A stream that ends is opened again
// from its last change, waiting a little longer each time (up to
// maxReconnectWaitMs); one the service closes with a "closed" event (too
// many streams) after the wait it names (at most maxClosedWaitMs). Query
// answers come in pages, all fetched.
// Every write is kept, in order, in a file of the embedded store (cacheFile,
// synchronous) before it goes to the service, and forgotten once the
// service has taken it; one handed over by submit() is kept at once, also
// while the queue waits on the network. Writes that find the service
// unreachable stay kept and are sent again (after firstRetryWaitMs on the
// clock, doubling up to maxReconnectWaitMs, and at each new write or stream
// connection) until the service takes them, also by the next store over the
// same file after a restart or a crash. Each batch carries an id of its own,
// so that one sent again after its answer was lost is applied once. A write
// the service refuses is dropped and logged.
// The same file keeps a local copy of what was read or written. While the
// service is unreachable (or writes wait for it) reads, queries and new
// listeners answer from the copy, marked as from the cache; a kept write
// shows in the copy and reaches the listeners at once. Once the service is
// back the listeners read from it again and hear only what differs.

#include "platform/cloud/DocumentSource.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/StoreWire.h"
#include "platform/foundation/Clock.h"

#include <QHash>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::cloud {

class RemoteStore : public DocumentSource, public std::enable_shared_from_this<RemoteStore> {
public:
    static constexpr int maxReconnectWaitMs = 5000;
    // Heartbeats come every 10 s: a stream silent for longer is gone.
    static constexpr int streamReadTimeoutSeconds = 35;
    static constexpr int firstRetryWaitMs = 250;
    static constexpr int maxClosedWaitMs = 60000;

    // The token is asked for on the store's queue or its stream's thread.
    using Options = ServiceProject;
    // Without a file the store keeps one of its own in the temporary folder,
    // removed with it.
    static std::shared_ptr<RemoteStore> open(Options options, QString cacheFile = {});
    ~RemoteStore() override;

    const std::shared_ptr<platform::DispatchQueue>& queue() const override { return queue_; }
    DocumentResult readDocument(const QStringList& path) override;
    QueryResult runQuery(const QueryData& query) override;
    std::optional<platform::Error> write(const QStringList& path, const DocumentWrite& write) override;
    std::optional<platform::Error> writeBatch(const QList<QPair<QStringList, DocumentWrite>>& writes) override;
    void submit(std::shared_ptr<DocumentSource> owner, QStringList path, DocumentWrite w, WriteDone done) override;
    quint64 addDocumentListener(const QStringList& path, DocumentListener listener) override;
    quint64 addQueryListener(std::shared_ptr<const QueryData> query, QueryListener listener) override;
    void removeListener(quint64 id) override;

    // What a stream's event means for the place a client stands at (last):
    // apply it, skip it (seen already: a duplicate, or an older one come
    // late) or read everything again (a reset, a gap, another run of the
    // service, or no place yet).
    enum class Step { apply, skip, resync };
    static Step nextStep(const std::optional<StoreWire::Position>& last, bool reset, const StoreWire::Position& id,
                         const std::optional<StoreWire::Position>& prev);

    // Times the change stream has been opened (connected and answered 200).
    int streamConnections() const;
    // Times the service closed the stream with a "closed" event.
    int streamsClosedByService() const;
    // Batches kept for the service (on the queue).
    int pendingWrites() const { return int(pending_.size()); }
    // Whether the last request reached the service (on the queue).
    bool reachable() const { return reachable_; }

    // Posted (from the store's queue) when the service becomes reachable or
    // unreachable and when the number of kept batches changes, user
    // information "reachable" (bool), "keptWrites" (int) and "address".
    static inline const QString stateNotification = QStringLiteral("platform.cloud.remote-store-state");
    // Over every open store (any thread): whether each reached its service
    // last time, and the batches all of them keep.
    struct ServiceState {
        bool reachable = true;
        int keptWrites = 0;
    };
    static ServiceState serviceState();
    // The service's certificate fingerprint as pinned.
    QString pinnedFingerprint() const;

    RemoteStore(const RemoteStore&) = delete;
    RemoteStore& operator=(const RemoteStore&) = delete;

private:
    RemoteStore(Options options, QString cacheFile);
    struct Listener;
    struct Read {
        std::optional<platform::Error> error;
        std::optional<StoredDocument> document;
        QList<StoredDocument> documents;
        StoreWire::Position at;
    };
    Read fetchDocument(const QStringList& path);
    Read fetchQuery(const QueryData& query);
    struct Batch {
        QList<QPair<QStringList, DocumentWrite>> writes;
        QString id;
        QString record;  // its document in the file's kept batches
        WriteDone done;  // told once: sent, refused, or kept for later
        bool told = false;  // the listeners heard it from the copy
    };
    std::optional<platform::Error> send(const QList<QPair<QStringList, DocumentWrite>>& writes);
    std::optional<platform::Error> post(const Batch& batch);
    void flush();
    // The batch applied to the local copy and kept, in one transaction (on
    // the copy's queue).
    std::optional<platform::Error> keep(Batch& batch);
    // A kept batch joins the ones waiting for the service, in the order kept.
    void enqueue(Batch batch);
    // The kept batches not told yet are accepted.
    void answerKept();
    // Batches kept by an earlier run (also one killed at any moment).
    void loadKept();
    // Whether a kept batch writes the document (any thread).
    bool hasKeptWrite(const QStringList& path) const;
    void forget(const Batch& batch);
    void takeHandedOver();
    // Puts what the service answered into the local copy.
    void remember(const QStringList& path, const std::optional<StoredDocument>& document);
    void remember(const QueryData& query, const QList<StoredDocument>& documents);
    bool askService();
    void setReachable(bool reachable);
    void postState();
    // Tells the listeners what the local copy now holds.
    void refreshFromCache();
    void refreshFromCache(Listener& l);
    // Listeners still on the local copy read from the service.
    void refreshCached();
    void scheduleFlush();
    std::optional<QString> token();
    void startStream();
    void runStream();
    void handleEvent(const QString& type, const QString& id, const QByteArray& data);
    void applyChange(const StoreWire::Position& id, const QStringList& path, const std::optional<StoredDocument>& after);
    void resync();
    void refresh(Listener& l);
    void stamp(const QList<StoredDocument>& before, QList<StoredDocument>& now);
    void stamp(const std::optional<StoredDocument>& before, std::optional<StoredDocument>& now);

    Options options_;
    QString cacheFile_;
    bool ownsCacheFile_ = false;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<Store> cache_;  // its own queue
    std::unique_ptr<ServiceClient> client_;        // queue only
    std::unique_ptr<ServiceClient> streamClient_;  // stream thread only (stop(): any)
    // Queue only.
    QHash<quint64, std::shared_ptr<Listener>> listeners_;
    quint64 nextListenerId_ = 1;
    quint64 nextVersion_ = 1;
    std::optional<StoreWire::Position> cursor_;
    std::deque<Batch> pending_;
    bool untold_ = false;  // kept batches the listeners have not heard from the copy
    // The documents kept batches write, with their number of batches.
    mutable std::mutex keptMutex_;
    QHash<QStringList, int> keptPaths_;
    // Batches submit() kept, for the queue to take; those not kept yet.
    std::deque<std::pair<Batch, std::optional<platform::Error>>> handedOverKept_;
    std::atomic<int> handedOver_{0};
    std::optional<platform::Clock::TimerId> flushTimer_;
    int retryWaitMs_ = firstRetryWaitMs;
    bool reachable_ = true;
    platform::Clock::TimePoint retryServiceAt_{};
    quint64 nextRecord_ = 1;  // the copy's queue (and the constructor)
    std::pair<bool, int> posted_{true, 0};
    // Stream thread.
    std::thread streamThread_;
    std::mutex streamMutex_;
    std::condition_variable streamWait_;
    bool stopping_ = false;
    int connections_ = 0;
    int closedByService_ = 0;
    std::optional<StoreWire::Position> resumeFrom_;  // the queue's cursor, for reconnecting
};

}  // namespace platform::cloud
