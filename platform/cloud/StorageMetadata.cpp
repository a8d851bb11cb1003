/*
 * Turns the metadata of a stored object into JSON and back. toJson writes the form that fromJson
 * reads, with times as milliseconds since the epoch, and fromJson refuses a whole object rather
 * than fill gaps with defaults, so a caller gets complete metadata or null. The custom entries
 * travel as an ordered list of pairs, which customValue searches from the front.
 */
#include "platform/cloud/StorageMetadata.h"

#include <QJsonArray>

namespace platform::cloud {

std::optional<QString> StorageMetadata::customValue(const QString& key) const {
    // With a key entered twice, the first entry wins.
    for (const auto& [k, v] : customMetadata)
        if (k == key) return v;
    return std::nullopt;
}

QJsonObject StorageMetadata::toJson() const {
    // Custom metadata as a list of pairs: a JSON object would lose the order.
    QJsonArray custom;
    for (const auto& [k, v] : customMetadata) custom.append(QJsonArray{k, v});
    return QJsonObject{
        {"bucket", bucket},
        {"fullPath", fullPath},
        {"name", name},
        {"contentType", contentType},
        {"size", size},
        {"timeCreated", timeCreated.toMSecsSinceEpoch()},
        {"updated", updated.toMSecsSinceEpoch()},
        {"customMetadata", custom},
        {"downloadToken", downloadToken},
    };
}

std::optional<StorageMetadata> StorageMetadata::fromJson(const QJsonObject& o) {
    for (const char* key : {"bucket", "fullPath", "name", "contentType", "downloadToken"})
        if (!o.value(key).isString()) return std::nullopt;
    for (const char* key : {"size", "timeCreated", "updated"})
        if (!o.value(key).isDouble()) return std::nullopt;
    if (!o.value("customMetadata").isArray()) return std::nullopt;
    StorageMetadata m;
    m.bucket = o.value("bucket").toString();
    m.fullPath = o.value("fullPath").toString();
    m.name = o.value("name").toString();
    m.contentType = o.value("contentType").toString();
    m.downloadToken = o.value("downloadToken").toString();
    m.size = o.value("size").toInteger();
    if (m.size < 0) return std::nullopt;
    m.timeCreated = QDateTime::fromMSecsSinceEpoch(o.value("timeCreated").toInteger(), Qt::UTC);
    m.updated = QDateTime::fromMSecsSinceEpoch(o.value("updated").toInteger(), Qt::UTC);
    for (const auto& entry : o.value("customMetadata").toArray()) {
        // An entry that is no array becomes an empty one here and fails the size check, so one bad
        // pair refuses the whole object.
        const QJsonArray pair = entry.toArray();
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) return std::nullopt;
        m.customMetadata.append({pair[0].toString(), pair[1].toString()});
    }
    return m;
}

}  // namespace platform::cloud
