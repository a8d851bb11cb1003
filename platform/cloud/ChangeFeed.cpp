#include "platform/cloud/ChangeFeed.h"

#include "platform/cloud/ResponseStream.h"
#include "platform/cloud/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace platform::cloud {

ChangeFeed::ChangeFeed(std::shared_ptr<Store> store)
    : store_(std::move(store)), epoch_(QUuid::createUuid().toString(QUuid::Id128).left(16)) {
    observer_ = store_->queue()->syncResult([this] {
        return store_->addWriteObserver([this](const QStringList& path, const std::optional<StoredDocument>& after) { record(path, after); });
    });
    heartbeat_ = std::thread([this] { beat(); });
}

ChangeFeed::~ChangeFeed() {
    store_->queue()->syncResult([this] {
        store_->removeWriteObserver(observer_);
        return true;
    });
    {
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
        while (changes_.size() > keptChanges || changeBytes_ > keptBytes) {
            changeBytes_ -= changes_.front().payload.size();
            changes_.pop_front();
        }
        const Change& change = changes_.back();
        for (Subscriber& s : subscribers_) {
            if (!s.mayRead(path)) continue;
            sends.emplace_back(s.stream, event(epoch_, change.seq, s.lastSent, change));
            s.lastSent = change.seq;
        }
    }
    // Pushed in order: only this queue pushes changes.
    for (const auto& [stream, bytes] : sends) stream->push(bytes);
}

std::shared_ptr<ResponseStream> ChangeFeed::open(const QString& after, std::function<bool(const QStringList&)> mayRead, size_t capBytes) {
    auto stream = std::make_shared<ResponseStream>(capBytes);
    const auto from = StoreWire::Position::fromString(after);
    // On the queue, so that no change falls between the replay and the live ones.
    store_->queue()->syncResult([&] {
        QByteArray first;
        quint64 id;
        {
            std::lock_guard lock(mutex_);
            const bool resumes = from && from->epoch == epoch_ && from->seq <= seq_ &&
                                 (from->seq == seq_ || (!changes_.empty() && changes_.front().seq <= from->seq + 1));
            quint64 lastSent = seq_;
            if (resumes) {
                lastSent = from->seq;
                for (const Change& c : changes_) {
                    if (c.seq <= from->seq || !mayRead(c.path)) continue;
                    first += event(epoch_, c.seq, lastSent, c);
                    lastSent = c.seq;
                }
            } else {
                first = "id: " + StoreWire::Position{epoch_, seq_}.toString().toLatin1() + "\nevent: reset\ndata: {}\n\n";
            }
            id = nextSubscriber_++;
            subscribers_.insert(id, Subscriber{stream, std::move(mayRead), lastSent});
        }
        // The replay is bounded by what the feed keeps.
        stream->push(first.isEmpty() ? QByteArray(":\n\n") : first, true);
        stream->setOnClosed([this, id] {
            std::lock_guard lock(mutex_);
            subscribers_.remove(id);
        });
        return true;
    });
    return stream;
}

size_t ChangeFeed::openStreams() const {
    std::lock_guard lock(mutex_);
    return size_t(subscribers_.size());
}

void ChangeFeed::endAll() {
    std::vector<std::shared_ptr<ResponseStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const Subscriber& s : subscribers_) streams.push_back(s.stream);
    }
    for (const auto& s : streams) s->end();
}

void ChangeFeed::beat() {
    std::unique_lock lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::seconds(heartbeatSeconds), [this] { return stopping_; })) {
        std::vector<std::shared_ptr<ResponseStream>> streams;
        for (const Subscriber& s : subscribers_) streams.push_back(s.stream);
        lock.unlock();
        for (const auto& s : streams) s->push(":\n\n");
        lock.lock();
    }
}

}  // namespace platform::cloud
