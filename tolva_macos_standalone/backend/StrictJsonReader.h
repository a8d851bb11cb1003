#pragma once
// Reads the members of one JSON object the strict way the account records
// decode: a required member that is missing, null or of another type fails;
// an optional member that is missing or null is absent, of another type it
// fails; integers are whole numbers within 64 bits. The first failure is
// kept and later reads give empty values.

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <map>
#include <optional>

namespace tolva {

class StrictJsonReader {
public:
    explicit StrictJsonReader(QJsonObject object) : object_(std::move(object)) {}

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    QString string(const QString& key) { return required(key, optString(key)); }
    std::optional<QString> optString(const QString& key);
    qint64 integer(const QString& key) { return required(key, optInteger(key)); }
    std::optional<qint64> optInteger(const QString& key);
    std::optional<bool> optBool(const QString& key);
    QStringList stringList(const QString& key) { return required(key, optStringList(key)); }
    std::optional<QStringList> optStringList(const QString& key);
    std::optional<std::map<QString, qint64>> optIntegerMap(const QString& key);

    // T has static std::optional<T> decode(const QJsonObject&, QString* error).
    template <class T>
    std::optional<T> optRecord(const QString& key) {
        const auto value = present(key, QJsonValue::Object);
        if (!value) return std::nullopt;
        QString why;
        auto record = T::decode(value->toObject(), &why);
        if (!record) fail(key + ": " + why);
        return record;
    }
    template <class T>
    T record(const QString& key) {
        return required(key, optRecord<T>(key));
    }
    template <class T>
    std::optional<QList<T>> optRecordList(const QString& key) {
        const auto value = present(key, QJsonValue::Array);
        if (!value) return std::nullopt;
        QList<T> list;
        const QJsonArray array = value->toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            QString why;
            const auto entry = array[i].isObject() ? T::decode(array[i].toObject(), &why) : std::nullopt;
            if (!entry) {
                fail(QStringLiteral("%1[%2]: %3").arg(key).arg(i).arg(why.isEmpty() ? QStringLiteral("not an object") : why));
                return std::nullopt;
            }
            list.append(*entry);
        }
        return list;
    }

    static std::optional<qint64> wholeNumber(const QJsonValue& value);

private:
    // The member when present and of the type; absent when missing or null
    // (or after a failure); a member of another type fails.
    std::optional<QJsonValue> present(const QString& key, QJsonValue::Type type);
    template <class V>
    V required(const QString& key, const std::optional<V>& value) {
        if (!value && ok() && (!object_.contains(key) || object_.value(key).isNull())) fail(key + ": required member missing or null");
        return value.value_or(V{});
    }
    void fail(const QString& why) {
        if (ok()) error_ = why;
    }
    QJsonObject object_;
    QString error_;
};

}  // namespace tolva
