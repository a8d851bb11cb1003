/*
 * Turns a QVariant tree into JSON by recursion and hands back the top level when it is an object.
 * The first value without a JSON form ends the whole conversion: it writes its reason through the
 * shared error pointer, each level above returns none, and asDictionaryFromVariant logs the reason
 * once.
 */
#include "support/AsDictionary.h"

#include "support/WLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace tolva::detail {

std::optional<QJsonValue> jsonFromVariant(const QVariant& value, QString* error) {
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool: return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return QJsonValue(value.toLongLong());
    case QMetaType::ULong:
    // An unsigned 64-bit value can exceed what QJsonValue's signed integer holds, so it goes in as
    // a double; above 2^53 neighbouring whole numbers may then become equal.
    case QMetaType::ULongLong: return QJsonValue(double(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no way to write NaN or infinity.
        if (!std::isfinite(d)) {
            *error = QStringLiteral("invalid floating-point value ") + QString::number(d);
            return std::nullopt;
        }
        return QJsonValue(d);
    }
    case QMetaType::QString: return QJsonValue(value.toString());
    // A JSON value is unpacked to a plain variant and sent round again, so its contents pass the
    // same checks.
    case QMetaType::QJsonValue: return jsonFromVariant(value.value<QJsonValue>().toVariant(), error);
    case QMetaType::QJsonObject: return jsonFromVariant(value.value<QJsonObject>().toVariantMap(), error);
    case QMetaType::QJsonArray: return jsonFromVariant(value.value<QJsonArray>().toVariantList(), error);
    case QMetaType::QVariantMap: {
        QJsonObject out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const auto v = jsonFromVariant(it.value(), error);
            if (!v) return std::nullopt;
            out.insert(it.key(), *v);
        }
        return QJsonValue(out);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray out;
        for (const QVariant& item : value.toList()) {
            const auto v = jsonFromVariant(item, error);
            if (!v) return std::nullopt;
            out.append(*v);
        }
        return QJsonValue(out);
    }
    default:
        *error = QStringLiteral("no JSON form for ") + QString::fromLatin1(value.metaType().name());
        return std::nullopt;
    }
}

std::optional<QJsonObject> asDictionaryFromVariant(const QVariant& encoded) {
    QString error;
    const std::optional<QJsonValue> json = jsonFromVariant(encoded, &error);
    if (!json) {
        WLog(QStringLiteral("Encodable asDictionary(): ERROR - unable to encode to data - ") + error, QStringLiteral(" - "));
        return std::nullopt;
    }
    // An array or bare value converted well, so there is no error to log.
    if (!json->isObject()) return std::nullopt;
    return json->toObject();
}

}  // namespace tolva::detail
