/*
 * Implements the optional reads on which the header's required reads are built. Each one goes
 * through present(), which sorts out missing, null and wrongly typed members, and then converts
 * the value. A failure is recorded in the reader as well as returned as an empty value, so callers
 * can read a whole record and test ok() once.
 */
#include "backend/StrictJsonReader.h"

namespace tolva {

// Two different defaults expose a failed conversion: 1.5 gives 0 and then 1, which differ, so it
// is rejected, while 7 gives 7 both times.
std::optional<qint64> StrictJsonReader::wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger gives its default for fractions and out-of-range numbers.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b) return std::nullopt;
    return a;
}

std::optional<QJsonValue> StrictJsonReader::present(const QString& key, QJsonValue::Type type) {
    // After the first failure nothing more is read, so the error kept is that of the earliest bad
    // member in reading order.
    if (!ok()) return std::nullopt;
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.type() != type) {
        fail(key + ": member of another type");
        return std::nullopt;
    }
    return value;
}

std::optional<QString> StrictJsonReader::optString(const QString& key) {
    const auto value = present(key, QJsonValue::String);
    if (!value) return std::nullopt;
    return value->toString();
}

std::optional<qint64> StrictJsonReader::optInteger(const QString& key) {
    // JSON has one number type, reported as Double, so wholeness needs its own check afterwards.
    const auto value = present(key, QJsonValue::Double);
    if (!value) return std::nullopt;
    const auto whole = wholeNumber(*value);
    if (!whole) fail(key + ": not a whole 64-bit number");
    return whole;
}

std::optional<bool> StrictJsonReader::optBool(const QString& key) {
    const auto value = present(key, QJsonValue::Bool);
    if (!value) return std::nullopt;
    return value->toBool();
}

std::optional<QStringList> StrictJsonReader::optStringList(const QString& key) {
    const auto value = present(key, QJsonValue::Array);
    if (!value) return std::nullopt;
    QStringList list;
    for (const auto& entry : value->toArray()) {
        // One bad entry rejects the whole list; an empty array gives an empty list, not an absent
        // one.
        if (!entry.isString()) {
            fail(key + ": an entry is not a string");
            return std::nullopt;
        }
        list.append(entry.toString());
    }
    return list;
}

std::optional<std::map<QString, qint64>> StrictJsonReader::optIntegerMap(const QString& key) {
    const auto value = present(key, QJsonValue::Object);
    if (!value) return std::nullopt;
    std::map<QString, qint64> map;
    const QJsonObject object = value->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A null entry is no number and fails here, unlike a null member, which counts as absent.
        const auto whole = wholeNumber(it.value());
        if (!whole) {
            fail(key + "." + it.key() + ": not a whole 64-bit number");
            return std::nullopt;
        }
        map.emplace(it.key(), *whole);
    }
    return map;
}

}  // namespace tolva
