#pragma once
// The document store's requests and answers as JSON between a backend
// service and its clients. Values travel in the store's own byte form
// (base64), so that types (integer or double, timestamp, bytes) arrive
// exactly; write sentinels travel beside the data with their key path.

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/StoredDocument.h"

#include <QJsonObject>
#include <optional>

namespace platform::cloud::StoreWire {

// A place in a service's change feed: the feed's run (it changes when the
// service starts again) and the number of the last change.
struct Position {
    QString epoch;
    quint64 seq = 0;
    QString toString() const;
    static std::optional<Position> fromString(const QString& text);
    bool operator==(const Position&) const = default;
};

QJsonObject encodeQuery(const QueryData& query);
std::optional<QueryData> decodeQuery(const QJsonObject& json);

QJsonObject encodeWrite(const QStringList& path, const DocumentWrite& write);
// The path and the write; absent when malformed.
std::optional<QPair<QStringList, DocumentWrite>> decodeWrite(const QJsonObject& json);

QJsonObject encodeDocument(const StoredDocument& document);
std::optional<StoredDocument> decodeDocument(const QJsonObject& json);

QString encodeData(const QVariantMap& data);
std::optional<QVariantMap> decodeData(const QString& base64);

}  // namespace platform::cloud::StoreWire
