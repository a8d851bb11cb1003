/*
 * Turns the downloader's records and event ids into JSON files and back. Writing encodes the whole
 * list and replaces the file in one step. Loading treats each file separately and falls back to an
 * empty list when one cannot be read or parsed, so a caller gets a usable result in either case.
 */
#include "assets/AssetDownloadLists.h"

#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace tolva {
namespace {

// Both files are small; anything larger is not ours.
constexpr qint64 maxListFileBytes = 64 * 1024 * 1024;

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    // The size is checked before reading, so an oversized file is never pulled into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxListFileBytes) return std::nullopt;
    return file.readAll();
}

bool writeAtomically(const QString& folder, const QString& name, const QByteArray& data) {
    QDir().mkpath(folder);
    QSaveFile file(QDir(folder).filePath(name));
    // The steps stop at the first failure. Without a commit QSaveFile discards its temporary file,
    // and the previous file stays as it was.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

std::optional<QString> optionalString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

}  // namespace

// Absent optionals are left out instead of being written as null, so decode finds them absent
// again.
QJsonObject AssetDownload::encode() const {
    QJsonObject o{{"storagePath", storagePath}, {"downloaded", downloaded}};
    if (pathRelativeToFolder) o.insert("pathRelativeToFolder", *pathRelativeToFolder);
    if (kBytes) o.insert("kBytes", *kBytes);
    if (storageUrl) o.insert("storageUrl", *storageUrl);
    if (cacheKey) o.insert("cacheKey", *cacheKey);
    return o;
}

std::optional<AssetDownload> AssetDownload::decode(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    // The type checks matter because toString() and toBool() would turn a wrong type into an empty
    // text or false without any sign of it.
    if (!o.value("storagePath").isString() || !o.value("downloaded").isBool()) return std::nullopt;
    AssetDownload d;
    d.storagePath = o.value("storagePath").toString();
    d.downloaded = o.value("downloaded").toBool();
    d.pathRelativeToFolder = optionalString(o, "pathRelativeToFolder");
    // For 12.5 toInteger() gives its default 0, which differs from 12.5, so kBytes stays empty; 12
    // compares equal and is taken.
    const QJsonValue k = o.value("kBytes");
    // An integer only: a fraction or a text is no size.
    if (k.isDouble() && k.toDouble() == double(k.toInteger())) d.kBytes = k.toInteger();
    d.storageUrl = optionalString(o, "storageUrl");
    d.cacheKey = optionalString(o, "cacheKey");
    return d;
}

QByteArray AssetDownloadLists::encodeDownloads(const Downloads& downloads) {
    QJsonArray array;
    for (const auto& [key, record] : downloads) {
        // Unfinished records are not written, so after a restart their paths are unknown and a
        // scan can ask for them again.
        if (!record.downloaded) continue;
        AssetDownload written = record;
        // The key is set on a copy, so the caller's map stays unchanged.
        written.cacheKey = key;
        array.append(written.encode());
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<AssetDownload>> AssetDownloadLists::decodeDownloads(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<AssetDownload> records;
    for (const QJsonValue& value : document.array()) {
        auto record = AssetDownload::decode(value);
        // One unusable record rejects the whole list, whereas an empty array is valid and gives an
        // empty list.
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<QStringList> AssetDownloadLists::decodeEvents(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList events;
    for (const QJsonValue& value : document.array()) {
        // As with the records, a single entry that is not text makes the whole list unreadable.
        if (!value.isString()) return std::nullopt;
        events << value.toString();
    }
    return events;
}

AssetDownloadLists::Loaded AssetDownloadLists::load(const QString& folder) {
    Loaded loaded;
    const QDir dir(folder);
    std::optional<std::vector<AssetDownload>> records;
    if (const auto data = readFile(dir.filePath(QLatin1String(downloadsFileName)))) records = decodeDownloads(*data);
    if (!records) {
        WLog(QStringLiteral("DownloadManager init(): no downloads loaded"), QStringLiteral(" - "));
    } else {
        for (AssetDownload& record : *records) {
            // Records without a cacheKey fall back to their address, then to their storage path.
            // The key is copied before the record is moved from, and on a duplicate key the later
            // record wins.
            const QString key = record.cacheKey ? *record.cacheKey : record.storageUrl ? *record.storageUrl : record.storagePath;
            loaded.downloads.insert_or_assign(key, std::move(record));
        }
    }
    // Read on its own: an unreadable download list does not lose the events.
    if (const auto data = readFile(dir.filePath(QLatin1String(eventsFileName))))
        if (auto events = decodeEvents(*data)) loaded.eventsToDownload = std::move(*events);
    WLog(QStringLiteral("DownloadManager init(): loaded ") + QString::number(loaded.downloads.size()) +
             " downloads, eventsToDownload=[" + loaded.eventsToDownload.join(QStringLiteral(", ")) + "]",
         QStringLiteral(" - "));
    return loaded;
}

bool AssetDownloadLists::writeDownloads(const QString& folder, const Downloads& downloads) {
    return writeAtomically(folder, QLatin1String(downloadsFileName), encodeDownloads(downloads));
}

bool AssetDownloadLists::writeEvents(const QString& folder, const QStringList& events) {
    QJsonArray array;
    for (const QString& id : events) array.append(id);
    return writeAtomically(folder, QLatin1String(eventsFileName), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace tolva
