/*
 * Fills a project from a JSON seed: it creates the account first, because the uid made there goes
 * into the texts of the documents, then writes the documents, then copies the files. Each step
 * runs only if the one before it worked, and what was already written stays when a later one
 * fails. JSON values pass through withUid and, for listed documents, on through documentValue,
 * which turns them into the store's types.
 */
#include "platform/cloud/Seed.h"

#include "platform/cloud/AccessRules.h"
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/CloudOptions.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/rand.h>

namespace platform::cloud {

namespace {

// Rebuilds the value recursively, replacing the marker wherever it occurs within a string. Object
// keys, numbers, booleans and null are kept as they are.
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
    // Only an object with this single key counts; with a second key beside it, it stays a plain
    // map. A time of 10:00+02:00 is kept as 08:00 UTC.
    if (in.size() == 1 && in.contains(QStringLiteral("$timestamp")))
        return QDateTime::fromString(in.value(QStringLiteral("$timestamp")).toString(), Qt::ISODate).toUTC();
    QVariantMap out;
    for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), documentValue(it.value()));
    return out;
}

// Maps 16 random bytes onto 56 letters and digits, without l, o, I, O, 0 and 1, which are easily
// misread. The modulus is the array size less its terminating zero: byte 200 gives 200 % 56 = 32,
// the letter J.
QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[16];
    RAND_bytes(raw, sizeof raw);
    QString password;
    for (unsigned char c : raw) password += QLatin1Char(alphabet[c % (sizeof alphabet - 1)]);
    return password;
}

// Copies each listed file (a path beside the seed file) into the project's
// object storage at its object path.
bool storeFiles(const QJsonArray& files, const QDir& seedFolder, const QString& projectID) {
    CloudOptions options;
    options.projectID = projectID;
    Storage storage(Storage::bucketName(options), Storage::folderForProject(projectID));
    for (const auto& entry : files) {
        const QJsonObject file = entry.toObject();
        const auto path = Storage::normalizedPath(file.value("path").toString());
        const QString name = file.value("file").toString();
        const QString source = seedFolder.absoluteFilePath(name);
        // The source has to be a regular file named relative to the seed's folder, with no ".."
        // anywhere in its name, so even "a..b.png" is refused. One bad entry stops the loop; files
        // stored before it remain.
        if (!path || name.isEmpty() || QFileInfo(name).isAbsolute() || name.contains(QStringLiteral("..")) || !QFileInfo(source).isFile())
            return false;
        const QString partial = storage.newPartialFile();
        // QFile::copy does not overwrite, so the partial path must not exist yet. The seed's own
        // file is left in place, since storeObject is handed the copy.
        if (!QFile::copy(source, partial)) return false;
        StorageMetadata metadata;
        metadata.contentType = file.value("contentType").toString();
        // A true result means failure here, and the copy is then removed.
        if (storage.storeObject(*path, partial, metadata)) {
            QFile::remove(partial);
            return false;
        }
    }
    return true;
}

}  // namespace

SeedResult loadSeed(const QString& seedFile, const QString& projectID, const QString&, const std::shared_ptr<Store>& store,
                    const std::shared_ptr<Store>& galleryStore) {
    SeedResult result;
    const auto bytes = readPrivateFile(seedFile);
    // An unreadable file and malformed JSON both end as an empty object, so they meet the same
    // check for a missing e-mail address below.
    const QJsonObject seed = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    const QString email = seed.value("account").toObject().value("email").toString();
    if (email.isEmpty()) {
        result.message = QStringLiteral("the seed file %1 is missing or has no account").arg(seedFile);
        return result;
    }
    AuthAccounts accounts(projectID);
    // The account's presence is what marks the seed as loaded; nothing is changed in that case.
    if (accounts.accountByEmail(email)) {
        result.message = QStringLiteral("the seed is already loaded (%1)").arg(email);
        return result;
    }
    // The password, uid and email are filled in before the documents are written, so a caller must
    // go by result.ok and not by whether these are set.
    result.password = randomPassword();
    const auto created = accounts.create(email, result.password, Clock::shared().currentDate());
    if (!created.account) {
        result.message = QStringLiteral("could not create the seed account");
        return result;
    }
    result.uid = created.account->uid;
    result.email = created.account->email;

    auto write = [&](const std::shared_ptr<Store>& into, const QStringList& path, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        // The write runs on the store's own queue while this thread waits for its result. The
        // result is true on failure, hence the negation.
        return !into->queue()->syncResult([&] { return into->write(path, w); });
    };
    auto writeDocuments = [&](const std::shared_ptr<Store>& into, const QJsonArray& documents) {
        for (const auto& entry : documents) {
            const QJsonObject doc = entry.toObject();
            const QStringList path = doc.value("path").toString().split('/');
            // A document path alternates collection and document, so its parts must be even in
            // number: "events-v1/seed-event" has two and passes, while an empty path splits into
            // one empty part and fails.
            if (path.size() % 2 != 0 || !write(into, path, documentValue(withUid(doc.value("data"), result.uid)).toMap())) return false;
        }
        return true;
    };
    QVariantMap user = withUid(seed.value("user"), result.uid).toObject().toVariantMap();
    // Inserted after the seed's own fields, so these values win over any the seed gives under the
    // same names.
    user.insert("uid", result.uid);
    user.insert("email", result.email);
    user.insert("signupFinished", true);
    // The operator's tenants are the service's record, not a field of its account.
    const QVariantMap membership{{"brismereTenants", user.take("brismereTenants")}};
    // A new store starts in the current form (and one of an earlier version is moved to it).
    bool ok = AccessRules::moveMemberships(store) && write(store, {QString::fromLatin1(AccessRules::usersCollection), result.uid}, user) &&
              write(store, {QString::fromLatin1(AccessRules::membershipsCollection), result.uid}, membership) &&
              writeDocuments(store, seed.value("documents").toArray());
    // Without a gallery store the gallery documents are skipped, and the seed still counts as
    // loaded.
    if (ok && galleryStore) ok = writeDocuments(galleryStore, seed.value("galleryDocuments").toArray());
    if (!ok) {
        result.message = QStringLiteral("could not write the seed documents");
        return result;
    }
    if (!storeFiles(seed.value("files").toArray(), QFileInfo(seedFile).absoluteDir(), projectID)) {
        result.message = QStringLiteral("could not store the seed files");
        return result;
    }
    result.ok = true;
    result.message = QStringLiteral("Operator account: %1  password: %2").arg(result.email, result.password);
    return result;
}

}  // namespace platform::cloud
