/*
 * Turns the store's writes into numbered events and fans them out to client streams. Each write
 * reaches record on the store's queue, which numbers it, keeps it in a bounded deque and pushes it
 * to the live streams. A new stream passes the quota, then joins on that same queue, where it goes
 * live, catches up through replay or begins with a reset. The feed's mutex guards the kept changes
 * and the subscribers, while streams are pushed to and ended outside it, since their closed
 * callback takes it too.
 */
#include "platform/cloud/ChangeFeed.h"

#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/Store.h"

#include <QJsonArray>
#include <algorithm>
#include <QJsonDocument>
#include <QUuid>

namespace platform::cloud {

const QByteArray StreamQuota::closedEvent =
    "retry: " + QByteArray::number(closedRetryMs) + "\nevent: closed\ndata: {\"reason\":\"tooManyStreams\"}\n\n";

// Limits of 0 are raised to 1, so a user who reaches the per-user limit has at least one entry for
// pushOut to find.
StreamQuota::StreamQuota(size_t perUser, size_t total, size_t unreadBudgetBytes)
    : perUser_(std::max<size_t>(1, perUser)), total_(std::max<size_t>(1, total)), budget_(std::make_shared<ResponseStream::Budget>(unreadBudgetBytes)) {}

void StreamQuota::admit(const QString& uid, const std::shared_ptr<ResponseStream>& stream) {
    std::vector<std::shared_ptr<ResponseStream>> out;
    {
        std::lock_guard lock(mutex_);
        // Streams that are gone or closed leave first, so they neither count against a limit nor
        // get pushed out in place of an open one.
        std::erase_if(held_, [](const Held& h) {
            const auto s = h.stream.lock();
            return !s || !s->isOpen();
        });
        auto pushOut = [&](const QString& of) {
            const auto oldest = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.uid == of; });
            if (const auto s = oldest->stream.lock()) out.push_back(s);
            held_.erase(oldest);
        };
        QHash<QString, size_t> counts;
        for (const Held& h : held_) ++counts[h.uid];
        if (counts.value(uid) >= perUser_) {
            pushOut(uid);
            // Keeps counts in step with held_, as the check of the total below reads it again.
            --counts[uid];
        }
        if (held_.size() >= total_) {
            // The user holding the most gives up its oldest.
            QString most = uid;
            // Only a strictly larger count takes over, so on a tie the newcomer's own user gives
            // way. With a total of 4, A holding 3 and B holding 1, a stream for C pushes out A's
            // oldest.
            for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
                if (it.value() > counts.value(most)) most = it.key();
            if (counts.value(most) > 0) pushOut(most);
        }
        held_.push_back({uid, stream});
    }
    // Ended after the lock is released, so that whatever ending a stream sets off does not run
    // inside the quota's mutex.
    for (const auto& s : out) s->endWith(closedEvent);
}

ChangeFeed::ChangeFeed(std::shared_ptr<Store> store, std::shared_ptr<StreamQuota> quota)
    : store_(std::move(store)), quota_(std::move(quota)), epoch_(QUuid::createUuid().toString(QUuid::Id128).left(16)) {
    observer_ = store_->queue()->syncResult([this] {
        return store_->addWriteObserver([this](const QStringList& path, const std::optional<StoredDocument>& after) { record(path, after); });
    });
    // Started last, because beat uses the mutex and the subscribers at once.
    heartbeat_ = std::thread([this] { beat(); });
}

ChangeFeed::~ChangeFeed() {
    // Runs on the queue that calls record, so no record is under way during the removal and none
    // follows it.
    store_->queue()->syncResult([this] {
        store_->removeWriteObserver(observer_);
        return true;
    });
    {
        // Set under the mutex, so the heartbeat cannot test the flag, miss the notification and
        // then sleep a full interval.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    heartbeat_.join();
    endAll();
}

StoreWire::Position ChangeFeed::position() const {
    std::lock_guard lock(mutex_);
    return {epoch_, seq_};
}

// Splices the stream's own prev before the shared payload, so a document is encoded once however
// many streams get it. For number 7 after 5, the id ends in .7 and prev in .5.
QByteArray ChangeFeed::event(const QString& epoch, quint64 seq, quint64 prev, const Change& change) {
    return "id: " + StoreWire::Position{epoch, seq}.toString().toLatin1() + "\nevent: change\ndata: {\"prev\":\"" +
           StoreWire::Position{epoch, prev}.toString().toLatin1() + "\"," + change.payload + "}\n\n";
}

// On the store's queue, in the order of the writes.
void ChangeFeed::record(const QStringList& path, const std::optional<StoredDocument>& after) {
    QJsonObject body{{"path", QJsonArray::fromStringList(path)}};
    body.insert("document", after ? QJsonValue(StoreWire::encodeDocument(*after)) : QJsonValue(QJsonValue::Null));
    QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    payload = payload.mid(1, payload.size() - 2);  // inside the braces
    std::vector<std::pair<std::shared_ptr<ResponseStream>, QByteArray>> sends;
    {
        std::lock_guard lock(mutex_);
        changes_.push_back({++seq_, path, std::move(payload)});
        changeBytes_ += changes_.back().payload.size();
        // Drops the oldest until both the count and the payload bytes are within limits. Trimming
        // only at the front leaves the kept numbers consecutive, which open and replay rely on.
        while (changes_.size() > keptChanges || changeBytes_ > keptBytes) {
            changeBytes_ -= changes_.front().payload.size();
            changes_.pop_front();
        }
        const Change& change = changes_.back();
        for (Subscriber& s : subscribers_) {
            // A resuming stream reaches this change in its replay.
            if (s.replaying) {
                // The permission is judged now, on the queue, and only the number is noted; replay
                // later picks the change up by it.
                if (s.mayRead(path)) s.readable.push_back(change.seq);
                continue;
            }
            if (!s.mayRead(path)) continue;
            // A live stream's lastSent moves only when something is sent: with 5 sent and 6 not
            // readable, 7 names 5 as its prev, so the client sees no gap.
            sends.emplace_back(s.stream, event(epoch_, change.seq, s.lastSent, change));
            s.lastSent = change.seq;
        }
    }
    // Pushed in order: only this queue pushes changes.
    for (const auto& [stream, bytes] : sends) stream->push(bytes);
}

std::shared_ptr<ResponseStream> ChangeFeed::open(const QString& user, const QString& after, std::function<bool(const QStringList&)> mayRead,
                                                 size_t capBytes) {
    auto stream = std::make_shared<ResponseStream>(capBytes, quota_->budget());
    // Admitted before it is served: the streams it pushes out are older.
    quota_->admit(user, stream);
    const auto from = StoreWire::Position::fromString(after);
    // On the queue, so that no change falls between the replay and the live ones.
    store_->queue()->syncResult([&] {
        QByteArray first;
        quint64 id;
        bool replaying = false;
        {
            std::lock_guard lock(mutex_);
            // Resuming needs the same epoch, a number the feed has reached, and the next change
            // still kept. With 11 to 20 kept, a client at 10 resumes, while one at 9 gets a reset.
            const bool resumes = from && from->epoch == epoch_ && from->seq <= seq_ &&
                                 (from->seq == seq_ || (!changes_.empty() && changes_.front().seq <= from->seq + 1));
            quint64 lastSent = seq_;
            std::deque<quint64> readable;
            if (resumes) {
                // Replayed as the client reads, never more than a read's worth at once.
                lastSent = from->seq;
                replaying = from->seq < seq_;
                // Changes up to now are judged here, and later ones by record, so readable stays
                // in ascending order.
                for (const Change& c : changes_)
                    if (c.seq > lastSent && mayRead(c.path)) readable.push_back(c.seq);
            } else {
                first = resetEvent();
            }
            id = nextSubscriber_++;
            subscribers_.insert(id, Subscriber{stream, std::move(mayRead), lastSent, replaying, std::move(readable)});
        }
        stream->push(first.isEmpty() ? QByteArray(":\n\n") : first);
        // Set after the subscriber is registered, since replay looks it up by id and answers an
        // unknown id with nothing.
        if (replaying) stream->setSource([this, id](size_t max) { return replay(id, max); });
        // The subscriber holds a shared pointer to the stream, so this removal is what ends the
        // feed's hold on a closed one.
        stream->setOnClosed([this, id] {
            std::lock_guard lock(mutex_);
            subscribers_.remove(id);
        });
        return true;
    });
    return stream;
}

// Reads seq_ without locking, so the caller must hold the mutex.
QByteArray ChangeFeed::resetEvent() const { return "id: " + StoreWire::Position{epoch_, seq_}.toString().toLatin1() + "\nevent: reset\ndata: {}\n\n"; }

// The next changes of a resuming stream, about max bytes; "" once it has
// caught up and takes the changes as they come.
QByteArray ChangeFeed::replay(quint64 id, size_t max) {
    std::lock_guard lock(mutex_);
    const auto found = subscribers_.find(id);
    if (found == subscribers_.end() || !found->replaying) return {};
    Subscriber& s = *found;
    // Writes between two reads may have trimmed the deque. If the stream stands at 10 and the
    // oldest kept change is now 15, 11 to 14 are lost and only a reset is truthful.
    if (s.lastSent < seq_ && (changes_.empty() || changes_.front().seq > s.lastSent + 1)) {
        // What was left to replay is no longer kept.
        s.replaying = false;
        s.readable.clear();
        s.lastSent = seq_;
        return resetEvent();
    }
    QByteArray out;
    // The size is tested before each change, so the result can exceed max by part of one event,
    // and a single large event still gets through.
    for (auto it = std::lower_bound(changes_.begin(), changes_.end(), s.lastSent + 1, [](const Change& c, quint64 seq) { return c.seq < seq; });
         it != changes_.end() && size_t(out.size()) < max; ++it) {
        while (!s.readable.empty() && s.readable.front() < it->seq) s.readable.pop_front();
        if (!s.readable.empty() && s.readable.front() == it->seq) {
            out += event(epoch_, it->seq, s.lastSent, *it);
            s.readable.pop_front();
        }
        s.lastSent = it->seq;
    }
    // record tests replaying under this same mutex, so a later change is either gathered here or
    // pushed live, never both.
    if (s.lastSent == seq_) {
        s.replaying = false;
        s.readable.clear();
    }
    // Empty means caught up, so a read that gathers nothing while changes remain, as with a max of
    // 0, returns a bare comment instead.
    return out.isEmpty() && s.replaying ? QByteArray(":\n\n") : out;
}

size_t ChangeFeed::openStreams() const {
    std::lock_guard lock(mutex_);
    return size_t(subscribers_.size());
}

void ChangeFeed::endAll() {
    std::vector<std::shared_ptr<ResponseStream>> streams;
    {
        std::lock_guard lock(mutex_);
        // Copied first: a closed callback that ran inside end() would wait on this mutex and
        // change the hash being walked.
        for (const Subscriber& s : subscribers_) streams.push_back(s.stream);
    }
    for (const auto& s : streams) s->end();
}

void ChangeFeed::beat() {
    std::unique_lock lock(mutex_);
    // wait_for gives false when the interval passes, which sends a beat, and true once stopping_
    // is set, which ends the thread.
    while (!stopped_.wait_for(lock, std::chrono::seconds(heartbeatSeconds), [this] { return stopping_; })) {
        std::vector<std::shared_ptr<ResponseStream>> streams;
        for (const Subscriber& s : subscribers_) streams.push_back(s.stream);
        lock.unlock();
        for (const auto& s : streams) s->push(":\n\n");
        lock.lock();
    }
}

}  // namespace platform::cloud
