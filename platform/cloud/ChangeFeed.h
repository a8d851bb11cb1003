#pragma once
// The changes of one store, numbered, for a backend service's clients: each
// write that changes a document becomes a change with the next number of
// the feed's run (its epoch, new at every start of the service). A client's
// stream carries the changes after the last one it saw, each with the
// number of the one sent before it on that stream, so that the client sees
// a gap; when the feed no longer holds that far back (or the service
// started again since), the stream begins with a reset instead, and the
// client reads its documents again. A heartbeat comment keeps an idle
// stream's link checked.
//
//   id: <epoch>.<n>            event: change
//   data: {"prev": "<epoch>.<m>", "path": [...], "document": {...} | null}
//
//   id: <epoch>.<n>            event: reset
//   data: {}
//
//   retry: <ms>                event: closed
//   data: {"reason": "tooManyStreams"}

#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/StoreWire.h"

#include <QHash>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::cloud {

class Store;

// Held change streams, bounded per user and in all over the feeds that
// share it, and the budget of their unread bytes.
class StreamQuota {
public:
    // A client pushed out waits this long before it connects again.
    static constexpr int closedRetryMs = 30000;
    static const QByteArray closedEvent;

    StreamQuota(size_t perUser, size_t total, size_t unreadBudgetBytes);
    // Makes room for a new stream of uid and keeps it: the streams it
    // pushes out end with the closing event.
    void admit(const QString& uid, const std::shared_ptr<ResponseStream>& stream);
    const std::shared_ptr<ResponseStream::Budget>& budget() const { return budget_; }

    StreamQuota(const StreamQuota&) = delete;
    StreamQuota& operator=(const StreamQuota&) = delete;

private:
    struct Held {
        QString uid;
        std::weak_ptr<ResponseStream> stream;
    };
    const size_t perUser_;
    const size_t total_;
    const std::shared_ptr<ResponseStream::Budget> budget_;
    std::mutex mutex_;
    std::deque<Held> held_;  // oldest first
};

class ChangeFeed {
public:
    static constexpr size_t keptChanges = 4096;
    static constexpr qint64 keptBytes = 16 * 1024 * 1024;
    static constexpr int heartbeatSeconds = 10;

    ChangeFeed(std::shared_ptr<Store> store, std::shared_ptr<StreamQuota> quota);
    ~ChangeFeed();

    // The feed's last change; call on the store's queue, beside a read, for
    // the place that read stands at.
    StoreWire::Position position() const;

    // A stream of the changes after `after` ("" or unknown: a reset first)
    // that mayRead lets through, capped at capBytes unread, counted in the
    // quota as one of user's.
    std::shared_ptr<ResponseStream> open(const QString& user, const QString& after, std::function<bool(const QStringList& path)> mayRead,
                                         size_t capBytes);
    // Streams still open.
    size_t openStreams() const;
    // Ends every stream (the service stops).
    void endAll();

    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

private:
    struct Change {
        quint64 seq;
        QStringList path;
        QByteArray payload;  // the data's "path" and "document", without "prev"
    };
    struct Subscriber {
        std::shared_ptr<ResponseStream> stream;
        std::function<bool(const QStringList&)> mayRead;
        quint64 lastSent;
        bool replaying = false;  // sent from the kept changes as its client reads
        // While replaying: the kept changes it may read, oldest first. Judged
        // on the store's queue (the rules read documents there), never on the
        // thread that serves the stream.
        std::deque<quint64> readable;
    };
    QByteArray resetEvent() const;
    QByteArray replay(quint64 id, size_t max);
    void record(const QStringList& path, const std::optional<StoredDocument>& after);
    static QByteArray event(const QString& epoch, quint64 seq, quint64 prev, const Change& change);
    void beat();

    std::shared_ptr<Store> store_;
    std::shared_ptr<StreamQuota> quota_;
    quint64 observer_ = 0;
    const QString epoch_;
    mutable std::mutex mutex_;
    quint64 seq_ = 0;
    std::deque<Change> changes_;
    qint64 changeBytes_ = 0;
    QHash<quint64, Subscriber> subscribers_;
    quint64 nextSubscriber_ = 1;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

}  // namespace platform::cloud
