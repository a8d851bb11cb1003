#include "platform/cloud/Seed.h"

#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/rand.h>

namespace platform::cloud {

namespace {

QJsonValue withUid(const QJsonValue& value, const QString& uid) {
    if (value.isString()) return QString(value.toString()).replace(QStringLiteral("$UID"), uid);
    if (value.isArray()) {
        QJsonArray out;
        for (const auto& entry : value.toArray()) out.append(withUid(entry, uid));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), withUid(it.value(), uid));
        return out;
    }
    return value;
}

// Document data from the seed's JSON: an object {"$timestamp": "<ISO 8601>"}
// is a timestamp, which JSON has no type for.
QVariant documentValue(const QJsonValue& value) {
    if (value.isArray()) {
        QVariantList out;
        for (const auto& entry : value.toArray()) out.append(documentValue(entry));
        return out;
    }
    if (!value.isObject()) return value.toVariant();
    const QJsonObject in = value.toObject();
    if (in.size() == 1 && in.contains(QStringLiteral("$timestamp")))
        return QDateTime::fromString(in.value(QStringLiteral("$timestamp")).toString(), Qt::ISODate).toUTC();
    QVariantMap out;
    for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), documentValue(it.value()));
    return out;
}

QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[16];
    RAND_bytes(raw, sizeof raw);
    QString password;
    for (unsigned char c : raw) password += QLatin1Char(alphabet[c % (sizeof alphabet - 1)]);
    return password;
}

}  // namespace

SeedResult loadSeed(const QString& seedFile, const QString& projectID, const QString&, const std::shared_ptr<Store>& store) {
    SeedResult result;
    const auto bytes = readPrivateFile(seedFile);
    const QJsonObject seed = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    const QString email = seed.value("account").toObject().value("email").toString();
    if (email.isEmpty()) {
        result.message = QStringLiteral("the seed file %1 is missing or has no account").arg(seedFile);
        return result;
    }
    AuthAccounts accounts(projectID);
    if (accounts.accountByEmail(email)) {
        result.message = QStringLiteral("the seed is already loaded (%1)").arg(email);
        return result;
    }
    result.password = randomPassword();
    const auto created = accounts.create(email, result.password, Clock::shared().currentDate());
    if (!created.account) {
        result.message = QStringLiteral("could not create the seed account");
        return result;
    }
    result.uid = created.account->uid;
    result.email = created.account->email;

    auto write = [&](const QStringList& path, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        return !store->queue()->syncResult([&] { return store->write(path, w); });
    };
    QVariantMap user = withUid(seed.value("user"), result.uid).toObject().toVariantMap();
    user.insert("uid", result.uid);
    user.insert("email", result.email);
    user.insert("signupFinished", true);
    bool ok = write({QString::fromLatin1(BackendService::usersCollection), result.uid}, user);
    for (const auto& entry : seed.value("documents").toArray()) {
        const QJsonObject doc = entry.toObject();
        const QStringList path = doc.value("path").toString().split('/');
        ok = ok && path.size() % 2 == 0 && write(path, documentValue(withUid(doc.value("data"), result.uid)).toMap());
    }
    if (!ok) {
        result.message = QStringLiteral("could not write the seed documents");
        return result;
    }
    result.ok = true;
    result.message = QStringLiteral("Operator account: %1  password: %2").arg(result.email, result.password);
    return result;
}

}  // namespace platform::cloud
