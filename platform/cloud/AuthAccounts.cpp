#include "platform/cloud/AuthAccounts.h"

#include "platform/cloud/PrivateFile.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform::cloud {

namespace {

constexpr int saltBytes = 16;
constexpr int hashBytes = 32;
constexpr int lockTimeoutMs = 5000;

QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(hashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), hashBytes, reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

QJsonArray readAll(const QString& path) {
    const auto bytes = readPrivateFile(path);
    if (!bytes) return {};
    return QJsonDocument::fromJson(*bytes).object().value("accounts").toArray();
}

AuthAccount toAccount(const QJsonObject& o) {
    return AuthAccount{o.value("uid").toString(), o.value("email").toString(), o.value("displayName").toString(),
                       QDateTime::fromSecsSinceEpoch(o.value("createdAt").toInteger(), Qt::UTC)};
}

std::optional<QJsonObject> findBy(const QJsonArray& all, const QString& key, const QString& value) {
    for (const auto& entry : all) {
        const QJsonObject o = entry.toObject();
        if (o.value(key).toString() == value) return o;
    }
    return std::nullopt;
}

QString normalisedEmail(const QString& email) { return email.trimmed().toLower(); }

}  // namespace

AuthAccounts::AuthAccounts(const QString& projectID)
    : path_(QDir(Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.accounts").arg(projectID))) {}

AuthAccounts::Result AuthAccounts::create(const QString& email, const QString& password, const QDateTime& now) {
    static const QRegularExpression emailForm(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    const QString normalised = normalisedEmail(email);
    if (!emailForm.match(normalised).hasMatch()) return {std::nullopt, Failure::invalidEmail};

    QByteArray salt(saltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltBytes) != 1) return {std::nullopt, Failure::storage};
    const QByteArray hash = pbkdf2(password, salt, hashIterations);
    if (hash.isEmpty()) return {std::nullopt, Failure::storage};

    QDir().mkpath(QFileInfo(path_).absolutePath());
    QLockFile lock(path_ + ".lock");
    if (!lock.tryLock(lockTimeoutMs)) return {std::nullopt, Failure::storage};
    QJsonArray all = readAll(path_);
    if (findBy(all, "email", normalised)) return {std::nullopt, Failure::emailInUse};
    QString uid;
    do {
        QByteArray raw(21, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size()));
        uid = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)).replace('-', 'x').replace('_', 'y');
    } while (findBy(all, "uid", uid));
    const QJsonObject entry{
        {"uid", uid},
        {"email", normalised},
        {"salt", QString::fromLatin1(salt.toBase64())},
        {"hash", QString::fromLatin1(hash.toBase64())},
        {"iterations", hashIterations},
        {"createdAt", now.toSecsSinceEpoch()},
    };
    all.append(entry);
    if (!writePrivateFile(path_, QJsonDocument(QJsonObject{{"accounts", all}}).toJson(QJsonDocument::Compact)))
        return {std::nullopt, Failure::storage};
    return {toAccount(entry), std::nullopt};
}

namespace {

// Sign-in failures per accounts file and address, in this process.
struct Attempts {
    int failures = 0;
    qint64 notBeforeMs = 0;
};
std::mutex attemptsMutex;
QHash<QString, Attempts>& attempts() {
    static QHash<QString, Attempts> all;
    return all;
}

// The hash a password is compared with when there is no account: the same
// work as a real one.
const QByteArray& absentAccountSalt() {
    static const QByteArray salt = [] {
        QByteArray bytes(saltBytes, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), saltBytes);
        return bytes;
    }();
    return salt;
}

}  // namespace

AuthAccounts::Result AuthAccounts::signIn(const QString& email, const QString& password, const QDateTime& now) const {
    const QString normalised = normalisedEmail(email);
    const QString attemptKey = path_ + '\n' + normalised;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    {
        std::lock_guard lock(attemptsMutex);
        if (nowMs < attempts().value(attemptKey).notBeforeMs) return {std::nullopt, Failure::tooManyAttempts};
    }
    auto failed = [&](Failure failure) -> Result {
        std::lock_guard lock(attemptsMutex);
        // Addresses long past their wait are forgotten, so guesses cannot fill memory.
        if (attempts().size() >= 10000) attempts().removeIf([&](const auto& entry) { return entry.value().notBeforeMs + maxWaitMs < nowMs; });
        Attempts& a = attempts()[attemptKey];
        a.failures = std::min(a.failures + 1, 30);
        a.notBeforeMs = nowMs + std::min(maxWaitMs, waitAfterFirstFailureMs << (a.failures - 1));
        return {std::nullopt, failure};
    };
    const auto found = findBy(readAll(path_), "email", normalised);
    if (!found) {
        pbkdf2(password, absentAccountSalt(), hashIterations);
        return failed(Failure::wrongPassword);
    }
    const auto salt = QByteArray::fromBase64(found->value("salt").toString().toLatin1());
    const auto stored = QByteArray::fromBase64(found->value("hash").toString().toLatin1());
    const int iterations = found->value("iterations").toInt();
    if (salt.isEmpty() || stored.size() != hashBytes || iterations < 1 || iterations > 10'000'000)
        return {std::nullopt, Failure::storage};
    const QByteArray given = pbkdf2(password, salt, iterations);
    if (given.size() != hashBytes || CRYPTO_memcmp(given.constData(), stored.constData(), hashBytes) != 0) return failed(Failure::wrongPassword);
    {
        std::lock_guard lock(attemptsMutex);
        attempts().remove(attemptKey);
    }
    return {toAccount(*found), std::nullopt};
}

std::optional<AuthAccount> AuthAccounts::account(const QString& uid) const {
    if (const auto found = findBy(readAll(path_), "uid", uid)) return toAccount(*found);
    return std::nullopt;
}

std::optional<AuthAccount> AuthAccounts::accountByEmail(const QString& email) const {
    if (const auto found = findBy(readAll(path_), "email", normalisedEmail(email))) return toAccount(*found);
    return std::nullopt;
}

}  // namespace platform::cloud
