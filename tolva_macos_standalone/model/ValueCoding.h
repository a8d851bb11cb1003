#pragma once
// How one value of a record travels in a keyed document (a QVariantMap as the
// cloud store and JSON give it). decode() throws DecodingError for a value of
// the wrong form; it is never handed a null. Records plug in through their own
// `static T decode(const QVariantMap&)` and `QVariantMap encode() const`.

#include "model/DecodingError.h"

#include <QDateTime>
#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace tolva {

// Absent values and nulls of every origin (JSON null, an invalid QVariant).
bool isNullValue(const QVariant& value);

template <class T, class = void>
struct ValueCoding;

template <>
struct ValueCoding<QString> {
    static QString decode(const QVariant& value, const QString& key);
    static QVariant encode(const QString& value) { return value; }
};

template <>
struct ValueCoding<qint64> {
    static qint64 decode(const QVariant& value, const QString& key);
    static QVariant encode(qint64 value) { return QVariant::fromValue<qlonglong>(value); }
};

template <>
struct ValueCoding<double> {
    static double decode(const QVariant& value, const QString& key);
    static QVariant encode(double value) { return value; }
};

template <>
struct ValueCoding<bool> {
    static bool decode(const QVariant& value, const QString& key);
    static QVariant encode(bool value) { return value; }
};

// A list of two numbers: width, then height.
template <>
struct ValueCoding<QSizeF> {
    static QSizeF decode(const QVariant& value, const QString& key);
    static QVariant encode(const QSizeF& value) { return QVariantList{value.width(), value.height()}; }
};

// A list of two numbers: x, then y.
template <>
struct ValueCoding<QPointF> {
    static QPointF decode(const QVariant& value, const QString& key);
    static QVariant encode(const QPointF& value) { return QVariantList{value.x(), value.y()}; }
};

template <>
struct ValueCoding<QVariantMap> {
    static QVariantMap decode(const QVariant& value, const QString& key);
    static QVariant encode(const QVariantMap& value) { return value; }
};

template <>
struct ValueCoding<QVariantList> {
    static QVariantList decode(const QVariant& value, const QString& key);
    static QVariant encode(const QVariantList& value) { return value; }
};

// A database timestamp (UTC, millisecond precision).
template <>
struct ValueCoding<QDateTime> {
    static QDateTime decode(const QVariant& value, const QString& key);
    static QVariant encode(const QDateTime& value) { return value.toUTC(); }
};

// A web address stored as text; text that spells no valid address is of the
// wrong form.
template <>
struct ValueCoding<QUrl> {
    static QUrl decode(const QVariant& value, const QString& key);
    static QVariant encode(const QUrl& value) { return value.toString(); }
};

template <>
struct ValueCoding<QStringList> {
    static QStringList decode(const QVariant& value, const QString& key);
    static QVariant encode(const QStringList& value);
};

// Lists: every element must read, else the whole list fails.
template <class T>
struct ValueCoding<std::vector<T>> {
    static std::vector<T> decode(const QVariant& value, const QString& key) {
        const QVariantList list = ValueCoding<QVariantList>::decode(value, key);
        std::vector<T> out;
        out.reserve(static_cast<std::size_t>(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString elementKey = key + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
            if (isNullValue(list[i])) throw DecodingError(DecodingError::Kind::valueNotFound, elementKey);
            out.push_back(ValueCoding<T>::decode(list[i], elementKey));
        }
        return out;
    }
    static QVariant encode(const std::vector<T>& value) {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const T& element : value) list.append(ValueCoding<T>::encode(element));
        return list;
    }
};

// Records that read and write themselves as keyed objects.
template <class T>
struct ValueCoding<T, std::void_t<decltype(T::decode(std::declval<const QVariantMap&>()))>> {
    static T decode(const QVariant& value, const QString& key) {
        const QVariantMap map = ValueCoding<QVariantMap>::decode(value, key);
        try {
            return T::decode(map);
        } catch (const DecodingError& error) {
            throw DecodingError(error.kind(), key + QLatin1Char('.') + error.key());
        }
    }
    static QVariant encode(const T& value) { return value.encode(); }
};

// Shared reference records.
template <class T>
struct ValueCoding<std::shared_ptr<T>> {
    static std::shared_ptr<T> decode(const QVariant& value, const QString& key) {
        return std::make_shared<T>(ValueCoding<T>::decode(value, key));
    }
    static QVariant encode(const std::shared_ptr<T>& value) {
        return value ? ValueCoding<T>::encode(*value) : QVariant::fromValue(nullptr);
    }
};

}  // namespace tolva
