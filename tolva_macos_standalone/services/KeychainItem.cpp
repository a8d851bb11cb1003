#include "services/KeychainItem.h"

#include "platform/foundation/DispatchQueue.h"

#include <future>
#include <qt6keychain/keychain.h>

namespace tolva {

namespace {

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// QtKeychain jobs are asynchronous and need an event loop: they run on one
// queue of their own while the caller waits, so no caller's thread (the main
// one included) has to run an event loop for them.
// Kept for the whole run: its thread is not stopped during static destruction.
const platform::DispatchQueuePtr& keychainQueue() {
    static const auto* queue = new platform::DispatchQueuePtr(platform::DispatchQueue::serial("keychain"));
    return *queue;
}

template <class Job, class Setup>
Outcome runJob(const QString& service, const QString& key, Setup setup) {
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = done->get_future();
    keychainQueue()->async([service, key, setup, done] {
        auto* job = new Job(service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        setup(*job);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
            Outcome out{finished->error(), finished->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) out.data = read->binaryData();
            done->set_value(std::move(out));
        });
        job->start();
    });
    return result.get();
}

[[noreturn]] void fail(const Outcome& out) {
    throw KeychainItem::KeychainError(KeychainItem::KeychainError::Kind::unhandledError, out.error, out.errorString);
}

}  // namespace

KeychainItem::KeychainError::KeychainError(Kind kind, int status, const QString& detail)
    : std::runtime_error(("keychain error " + QString::number(status) + ": " + detail).toStdString()),
      kind_(kind),
      status_(status) {}

KeychainItem::KeychainItem(QString service, QString accessibleAttr, bool synchronizableAttr, QString key,
                           std::optional<QString> accessGroup)
    : service_(std::move(service)),
      accessibleAttr_(std::move(accessibleAttr)),
      synchronizableAttr_(synchronizableAttr),
      key_(std::move(key)),
      accessGroup_(std::move(accessGroup)) {}

std::optional<QByteArray> KeychainItem::readItem() const {
    const Outcome out = runJob<QKeychain::ReadPasswordJob>(service_, key_, [](auto&) {});
    // Not found, and a keychain that cannot be reached or read, are no item:
    // callers must never take an unreadable keychain for missing data to delete.
    if (out.error != QKeychain::NoError) return std::nullopt;
    return out.data;
}

void KeychainItem::saveItem(const QByteArray& data) const {
    // Writing replaces an existing item's bytes in place.
    const Outcome out =
        runJob<QKeychain::WritePasswordJob>(service_, key_, [data](QKeychain::WritePasswordJob& job) { job.setBinaryData(data); });
    if (out.error != QKeychain::NoError) fail(out);
}

void KeychainItem::deleteItem() const {
    const Outcome out = runJob<QKeychain::DeletePasswordJob>(service_, key_, [](auto&) {});
    if (out.error != QKeychain::NoError && out.error != QKeychain::EntryNotFound) fail(out);
}

}  // namespace tolva
