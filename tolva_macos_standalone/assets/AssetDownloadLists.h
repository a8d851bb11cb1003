#pragma once
// The asset downloader's two list files in its downloads folder: "data.json"
// (the downloaded asset records) and "data-events-to-download.json" (the
// events kept local, oldest first). Both are written atomically (write, then
// rename) and read independently, so a crash during a write never loses the
// other file or leaves a half-written one behind.

#include "platform/foundation/Progress.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

// One asset of the downloader.
struct AssetDownload {
    QString storagePath;  // empty for an asset named by address
    bool downloaded = false;
    std::optional<QString> pathRelativeToFolder;  // "<asset folder>/<file name>"
    std::optional<qint64> kBytes;
    std::shared_ptr<platform::Progress> progress;  // this run's transfer; never written
    std::optional<QString> storageUrl;             // the address of an asset named by address
    std::optional<QString> cacheKey;               // its key in the downloads map, once written

    // Same asset: same address when both have one, else same storage path.
    bool operator==(const AssetDownload& o) const {
        if (storageUrl || o.storageUrl) return storageUrl && o.storageUrl && *storageUrl == *o.storageUrl;
        return storagePath == o.storagePath;
    }
    QJsonObject encode() const;
    // "storagePath" (text) and "downloaded" (Boolean) are required; the
    // others are taken when readable.
    static std::optional<AssetDownload> decode(const QJsonValue& value);
};

class AssetDownloadLists {
public:
    static constexpr const char* downloadsFileName = "data.json";
    static constexpr const char* eventsFileName = "data-events-to-download.json";

    using Downloads = std::map<QString, AssetDownload>;
    struct Loaded {
        Downloads downloads;
        QStringList eventsToDownload;
    };

    // Reads both files of the folder and logs the outcome.
    static Loaded load(const QString& folder);
    // The downloaded records, each with its key as cacheKey.
    static QByteArray encodeDownloads(const Downloads& downloads);
    // Records in file order; none when the file is unreadable as a whole.
    static std::optional<std::vector<AssetDownload>> decodeDownloads(const QByteArray& data);
    static std::optional<QStringList> decodeEvents(const QByteArray& data);

    // Atomic writes; false when the file could not be written (the old one stays).
    static bool writeDownloads(const QString& folder, const Downloads& downloads);
    static bool writeEvents(const QString& folder, const QStringList& events);
};

}  // namespace tolva
