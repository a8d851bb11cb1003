#pragma once
// One Fujifilm device property as last received: its code, its raw 32-bit
// value and the common value the library shows for it (an Exvara exposure
// value, or an unsigned number of the library's enumerations), and the
// conversions between the two for the nine properties the camera knows.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <limits>
#include <optional>

namespace TarnwellCore {

class FujiPropertyValue {
public:
    // The common value of a raw code missing from a table.
    static constexpr qulonglong notFound = qulonglong(std::numeric_limits<qint64>::max());

    FujiPropertyValue(quint16 propertyCode, quint32 value);

    quint16 propertyCode() const { return propertyCode_; }
    quint32 value() const { return value_; }
    // Recomputes the common value.
    void setValue(quint32 value);
    const QVariant& universalValue() const { return universalValue_; }
    void setUniversalValue(QVariant value) { universalValue_ = std::move(value); }

    // The common value of a raw value for this property: an
    // std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> or a
    // qulonglong; invalid when there is none.
    QVariant universalValue(quint32 rawValue) const;
    // The bytes to write for a common value (4, or 2 for exposure
    // compensation); none when the value cannot be written, among them
    // integers the property's table does not have.
    std::optional<QByteArray> rawValue(const QVariant& universalValue) const;

    // "Property 0xd02a: 800)".
    QString description() const;

private:
    quint16 propertyCode_;
    quint32 value_;
    QVariant universalValue_;
};

}  // namespace TarnwellCore
