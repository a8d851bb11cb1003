/*
 * Renders a property value as text and compares values by their PTP encoding instead of by
 * QVariant equality. List comparison builds on the single-value test, so a value that cannot be
 * encoded makes its list count as different.
 */
#include "TarnwellCore/TransportHelpers/BasicPTPPropertyValue.h"

#include <QStringList>

namespace TarnwellCore {

namespace {

// Calls itself for list items, so nested lists keep their brackets: a list of 1 and the list 2, 3
// becomes [1, [2, 3]].
QString render(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QStringList items;
        for (const QVariant& item : value.toList()) items.append(render(item));
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return QStringLiteral("%1 bytes").arg(value.toByteArray().size());
    // 8-bit integers are numbers here, not characters.
    if (value.metaType() == QMetaType::fromType<qint8>()) return QString::number(value.value<qint8>());
    if (value.metaType() == QMetaType::fromType<quint8>()) return QString::number(value.value<quint8>());
    return value.toString();
}

// Turns a DataReaderError from the encoder into none, so that isEqual answers false for such a
// value and does not throw.
std::optional<QByteArray> encoded(const BasicPTPPropertyValue& v) {
    try {
        return PTP::encode(v.dataType(), v.value());
    } catch (const DataReaderError&) {
        return std::nullopt;
    }
}

}  // namespace

QString BasicPTPPropertyValue::description() const { return render(value_); }

bool BasicPTPPropertyValue::isEqual(const BasicPTPPropertyValue& other) const {
    if (PTP::rawValue(dataType_) != PTP::rawValue(other.dataType_)) return false;
    const auto mine = encoded(*this);
    const auto theirs = encoded(other);
    // A value that fails to encode is not even equal to itself.
    return mine && theirs && *mine == *theirs;
}

bool BasicPTPPropertyValue::listsDiffer(const QList<std::shared_ptr<BasicPTPPropertyValue>>& a,
                                        const QList<std::shared_ptr<BasicPTPPropertyValue>>& b) {
    if (a.size() != b.size()) return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Pairs are matched by position, so the same values in another order differ.
        if (!a[i] || !b[i] || !a[i]->isEqual(*b[i])) return true;
    }
    return false;
}

}  // namespace TarnwellCore
