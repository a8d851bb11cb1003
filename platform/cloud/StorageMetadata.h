#pragma once
// What the object storage keeps about a stored object beside its bytes:
// where it is, its size and content type, its custom metadata (text keys
// and values, in the order they were entered) and the token that its
// download address carries.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace platform::cloud {

struct StorageMetadata {
    QString bucket;
    QString fullPath;  // "a/b/c.jpg"
    QString name;      // "c.jpg"
    QString contentType;
    qint64 size = 0;
    QDateTime timeCreated;
    QDateTime updated;
    QList<QPair<QString, QString>> customMetadata;
    QString downloadToken;

    std::optional<QString> customValue(const QString& key) const;

    QJsonObject toJson() const;
    // Null when a required field is missing or of the wrong type.
    static std::optional<StorageMetadata> fromJson(const QJsonObject& object);

    bool operator==(const StorageMetadata&) const = default;
};

}  // namespace platform::cloud
