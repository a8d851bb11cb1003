#include "services/KeychainItem.h"

#include "platform/devices/SealedItemStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ProcessEnd.h"
#include "support/WLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <chrono>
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
// Kept for the process; it ends at the process end.
platform::DispatchQueuePtr keychainQueue() { return platform::processQueue(QStringLiteral("keychain")); }

// Whether the Secret Service can answer without showing anything: its daemon
// already runs (asking the bus only, so none is started by activation) and
// its default collection exists and is unlocked. Otherwise a keyring daemon
// would put its own password dialog over the kiosk and hold the caller.
bool secretServiceReady() {
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(service).value()) return false;
    QDBusInterface secrets(service, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), bus);
    secrets.setTimeout(5000);
    const QDBusReply<QDBusObjectPath> alias = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!alias.isValid() || alias.value().path() == QLatin1String("/")) return false;
    QDBusInterface properties(service, alias.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    properties.setTimeout(5000);
    const QDBusReply<QDBusVariant> locked =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    return locked.isValid() && !locked.value().variant().toBool();
}

void logSealed() { WLog("KeychainItem: no unlocked Secret Service, the item is kept sealed in " + KeychainItem::sealedFolder()); }

// Starts a QtKeychain job (on the keychain's queue) and reports its outcome.
template <class Job, class Setup>
void startJob(const QString& service, const QString& key, Setup setup, std::shared_ptr<std::promise<Outcome>> done) {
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
}

// With a ready Secret Service, the job; otherwise `sealed` on the sealed
// folder. Both run on the keychain's queue while the caller waits.
template <class Job, class Setup, class Sealed>
Outcome runJob(const QString& service, const QString& key, Setup setup, Sealed sealed) {
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = done->get_future();
    keychainQueue()->async([service, key, setup, sealed, done] {
        if (!secretServiceReady()) {
            logSealed();
            done->set_value(sealed(platform::SealedItemStore(KeychainItem::sealedFolder())));
            return;
        }
        startJob<Job>(service, key, setup, done);
    });
    return result.get();
}

Outcome sealedFailure(const QString& error) { return Outcome{QKeychain::OtherError, error, {}}; }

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
    const QString service = service_;
    const QString key = key_;
    const Outcome out = runJob<QKeychain::ReadPasswordJob>(service_, key_, [](auto&) {}, [service, key](const platform::SealedItemStore& store) {
        const std::optional<QByteArray> data = store.read(service, key);
        return data ? Outcome{QKeychain::NoError, {}, *data} : Outcome{QKeychain::EntryNotFound, {}, {}};
    });
    // Not found, and a keychain that cannot be reached or read, are no item:
    // callers must never take an unreadable keychain for missing data to delete.
    if (out.error != QKeychain::NoError) return std::nullopt;
    return out.data;
}

void KeychainItem::saveItem(const QByteArray& data) const {
    // Writing replaces an existing item's bytes in place.
    const QString service = service_;
    const QString key = key_;
    const Outcome out = runJob<QKeychain::WritePasswordJob>(
        service_, key_, [data](QKeychain::WritePasswordJob& job) { job.setBinaryData(data); },
        [service, key, data](const platform::SealedItemStore& store) {
            QString error;
            return store.save(service, key, data, &error) ? Outcome{} : sealedFailure(error);
        });
    if (out.error != QKeychain::NoError) fail(out);
}

void KeychainItem::deleteItem() const {
    const QString service = service_;
    const QString key = key_;
    const Outcome out = runJob<QKeychain::DeletePasswordJob>(service_, key_, [](auto&) {}, [service, key](const platform::SealedItemStore& store) {
        QString error;
        return store.remove(service, key, &error) ? Outcome{} : sealedFailure(error);
    });
    if (out.error != QKeychain::NoError && out.error != QKeychain::EntryNotFound) fail(out);
}

bool KeychainItem::secretServiceAvailable() {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    keychainQueue()->async([done] { done->set_value(secretServiceReady()); });
    return result.get();
}

QString KeychainItem::sealedFolder() { return QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("sealed-items")); }

}  // namespace tolva
