/*
 * Turns queries, writes, stored documents and feed positions into JSON and back; a decoder that
 * meets malformed input returns nothing rather than a partial result. Document data and single
 * values go through encodeData and decodeData, which put the ValueCodec bytes in base64, while
 * paths and field names stay plain string arrays. Sentinels take a separate way: encodeWrite lifts
 * them out of the data into a list, and decodeWrite puts them back at the same keys. An encoder
 * and its decoder share key names and enum numbers, so the two have to change together.
 */
#include "platform/cloud/StoreWire.h"

#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ValueCodec.h"

#include <QJsonArray>

namespace platform::cloud::StoreWire {

namespace {

// Longest string array that stringsOf accepts, be it a path, a collection or the segments of a
// field. It also bounds the recursion of insertAt, which goes one level deeper per segment.
constexpr int maxSegments = 100;

QJsonArray strings(const QStringList& list) { return QJsonArray::fromStringList(list); }

std::optional<QStringList> stringsOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() > maxSegments) return std::nullopt;
    QStringList out;
    for (const QJsonValue& v : array) {
        if (!v.isString()) return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

// A single value in the store's byte form.
QString encodeValue(const QVariant& value) { return encodeData(QVariantMap{{QStringLiteral("v"), value}}); }
// Reverses encodeValue, which wraps the value in a map under the key v because the byte form has a
// map outermost. The contains test tells a stored null, which is a result, from a map without the
// key, which is malformed.
std::optional<QVariant> decodeValue(const QJsonValue& json) {
    const auto map = decodeData(json.toString());
    if (!map || !map->contains(QStringLiteral("v"))) return std::nullopt;
    return map->value(QStringLiteral("v"));
}

QJsonObject encodeField(const FieldPath& field) {
    return field.isDocumentId() ? QJsonObject{{"id", true}} : QJsonObject{{"field", strings(field.segments())}};
}
std::optional<FieldPath> decodeField(const QJsonObject& json) {
    if (json.value("id").toBool()) return FieldPath::documentId();
    const auto segments = stringsOf(json.value("field"));
    if (!segments || segments->isEmpty()) return std::nullopt;
    return FieldPath(*segments);
}

// Takes the sentinels out of data (walking nested maps) and lists them with their key path.
void extractSentinels(QVariantMap& data, const QStringList& at, QJsonArray& out) {
    // The iterator moves by hand: erase already gives the next entry, so only entries that stay
    // reach the increment.
    for (auto it = data.begin(); it != data.end();) {
        const QStringList here = at + QStringList{it.key()};
        if (const FieldValue* sentinel = FieldValue::fromVariant(it.value())) {
            QJsonObject entry{{"at", strings(here)}, {"kind", int(sentinel->kind())}};
            if (sentinel->operand().isValid()) entry.insert("operand", encodeValue(sentinel->operand()));
            out.append(entry);
            it = data.erase(it);
            continue;
        }
        if (it.value().typeId() == QMetaType::QVariantMap) {
            // toMap gives a copy, so the stripped map has to be written back. A map left empty
            // stays in place: {a: {b: sentinel}} becomes {a: {}} with the sentinel listed at [a,
            // b]. Lists are not searched.
            QVariantMap inner = it.value().toMap();
            extractSentinels(inner, here, out);
            it.value() = inner;
        }
        ++it;
    }
}

// Puts a value back at its key path, making maps that are missing on the way, and fails when
// something other than a map is in the way. The path needs at least one segment, which decodeWrite
// checks before calling.
bool insertAt(QVariantMap& data, const QStringList& at, const QVariant& value) {
    if (at.size() == 1) {
        data.insert(at.first(), value);
        return true;
    }
    QVariant& child = data[at.first()];
    if (child.isValid() && child.typeId() != QMetaType::QVariantMap) return false;
    QVariantMap inner = child.toMap();
    if (!insertAt(inner, at.mid(1), value)) return false;
    child = inner;
    return true;
}

// A number that matches no case ends in the empty result, which makes decodeWrite refuse the
// write. The two kinds without an operand ignore one that is sent.
std::optional<QVariant> sentinelOf(int kind, const std::optional<QVariant>& operand) {
    switch (FieldValue::Kind(kind)) {
    case FieldValue::Kind::serverTimestamp: return FieldValue::serverTimestamp();
    case FieldValue::Kind::deleteField: return FieldValue::deleteField();
    case FieldValue::Kind::increment:
        if (!operand) return std::nullopt;
        // The operand's type picks the overload, so an increment by 1.0 stays a double and one by
        // 1 stays an integer.
        if (operand->typeId() == QMetaType::Double) return FieldValue::increment(operand->toDouble());
        return FieldValue::increment(operand->toLongLong());
    case FieldValue::Kind::arrayUnion:
        if (!operand) return std::nullopt;
        return FieldValue::arrayUnion(operand->toList());
    }
    return std::nullopt;
}

}  // namespace

QString Position::toString() const { return epoch + QLatin1Char('.') + QString::number(seq); }

std::optional<Position> Position::fromString(const QString& text) {
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot > 64) return std::nullopt;
    bool ok = false;
    const quint64 seq = text.mid(dot + 1).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return Position{text.left(dot), seq};
}

QString encodeData(const QVariantMap& data) { return QString::fromLatin1(ValueCodec::encode(data).toBase64()); }

std::optional<QVariantMap> decodeData(const QString& base64) {
    // Without the abort option Qt skips characters that are not base64 and decodes the rest, so
    // damaged text could pass as other data.
    const auto bytes = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return std::nullopt;
    return ValueCodec::decode(*bytes);
}

QJsonObject encodeQuery(const QueryData& query) {
    QJsonArray filters, orders;
    for (const QueryFilter& f : query.filters) {
        QJsonObject entry = encodeField(f.field);
        // Operators travel as their enum numbers, so reordering Query::Operator would change what
        // a query means to a program built before the change.
        entry.insert("op", int(f.op));
        entry.insert("value", encodeValue(f.value));
        filters.append(entry);
    }
    for (const QueryOrder& o : query.orders) {
        QJsonObject entry = encodeField(o.field);
        entry.insert("descending", o.descending);
        orders.append(entry);
    }
    QJsonObject json{{"collection", strings(query.collection)}, {"filters", filters}, {"orders", orders}, {"limit", query.limit}};
    if (query.hasCursor)
        json.insert("cursor", QJsonObject{{"collection", strings(query.cursorCollection)}, {"id", query.cursorId}, {"data", encodeData(query.cursorData)}});
    if (!query.error.isEmpty()) json.insert("error", query.error);
    return json;
}

std::optional<QueryData> decodeQuery(const QJsonObject& json) {
    QueryData query;
    const auto collection = stringsOf(json.value("collection"));
    if (!collection) return std::nullopt;
    query.collection = *collection;
    // A missing list reads as empty and is accepted, but one malformed entry refuses the whole
    // query: skipping a bad filter would widen the result.
    for (const QJsonValue& v : json.value("filters").toArray()) {
        const auto field = decodeField(v.toObject());
        const auto value = decodeValue(v.toObject().value("value"));
        const int op = v.toObject().value("op").toInt(-1);
        // The check takes equal and in as the first and last operators; one added outside them is
        // refused until the bounds follow.
        if (!field || !value || op < int(Query::Operator::equal) || op > int(Query::Operator::in)) return std::nullopt;
        query.filters.append({*field, Query::Operator(op), *value});
    }
    for (const QJsonValue& v : json.value("orders").toArray()) {
        const auto field = decodeField(v.toObject());
        if (!field) return std::nullopt;
        query.orders.append({*field, v.toObject().value("descending").toBool()});
    }
    query.limit = json.value("limit").toInt();
    if (query.limit < 0) return std::nullopt;
    if (json.contains("cursor")) {
        const QJsonObject cursor = json.value("cursor").toObject();
        const auto cursorCollection = stringsOf(cursor.value("collection"));
        const auto data = decodeData(cursor.value("data").toString());
        if (!cursorCollection || !data) return std::nullopt;
        query.hasCursor = true;
        query.cursorCollection = *cursorCollection;
        query.cursorId = cursor.value("id").toString();
        query.cursorData = *data;
    }
    query.error = json.value("error").toString();
    return query;
}

QJsonObject encodeWrite(const QStringList& path, const DocumentWrite& write) {
    // extractSentinels erases from the map it is given, so it works on a copy and the caller's
    // write stays whole.
    QVariantMap data = write.data;
    QJsonArray sentinels;
    extractSentinels(data, {}, sentinels);
    QJsonObject json{{"path", strings(path)}, {"kind", int(write.kind)}, {"data", encodeData(data)}, {"sentinels", sentinels},
                     {"merge", write.options.isMerge()}};
    if (write.options.hasFieldMask()) {
        QJsonArray mask;
        for (const FieldPath& f : write.options.fields()) mask.append(strings(f.segments()));
        json.insert("mask", mask);
    }
    return json;
}

std::optional<QPair<QStringList, DocumentWrite>> decodeWrite(const QJsonObject& json) {
    const auto path = stringsOf(json.value("path"));
    auto data = decodeData(json.value("data").toString());
    const int kind = json.value("kind").toInt(-1);
    if (!path || !data || kind < int(DocumentWrite::Kind::set) || kind > int(DocumentWrite::Kind::remove)) return std::nullopt;
    for (const QJsonValue& v : json.value("sentinels").toArray()) {
        const QJsonObject entry = v.toObject();
        const auto at = stringsOf(entry.value("at"));
        std::optional<QVariant> operand;
        if (entry.contains("operand") && !(operand = decodeValue(entry.value("operand")))) return std::nullopt;
        const auto sentinel = sentinelOf(entry.value("kind").toInt(-1), operand);
        if (!at || at->isEmpty() || !sentinel || !insertAt(*data, *at, *sentinel)) return std::nullopt;
    }
    DocumentWrite write;
    write.kind = DocumentWrite::Kind(kind);
    write.data = std::move(*data);
    // The presence of the mask decides, not its length: an empty mask still gives mergeFields. It
    // is tested before merge because encodeWrite can send both, and merge alone would lose the
    // field list.
    if (json.contains("mask")) {
        QList<FieldPath> fields;
        for (const QJsonValue& v : json.value("mask").toArray()) {
            const auto segments = stringsOf(v);
            if (!segments || segments->isEmpty()) return std::nullopt;
            fields.append(FieldPath(*segments));
        }
        write.options = SetOptions::mergeFields(fields);
    } else if (json.value("merge").toBool()) {
        write.options = SetOptions::merge();
    }
    return QPair<QStringList, DocumentWrite>{*path, std::move(write)};
}

QJsonObject encodeDocument(const StoredDocument& document) {
    // The version travels as text because JSON numbers are commonly read as doubles, which are
    // exact only up to 2^53: 9007199254740993 would arrive as 9007199254740992.
    return {{"id", document.id}, {"data", encodeData(document.data)}, {"version", QString::number(document.version)}};
}

std::optional<StoredDocument> decodeDocument(const QJsonObject& json) {
    // The id and the data are required, but a missing or unreadable version reads as 0.
    auto data = decodeData(json.value("data").toString());
    if (!json.value("id").isString() || !data) return std::nullopt;
    return StoredDocument{json.value("id").toString(), std::move(*data), json.value("version").toString().toULongLong()};
}

}  // namespace platform::cloud::StoreWire
