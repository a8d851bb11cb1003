#pragma once
// One PTP property value with its data type. Two values are equal when their
// types match and they encode to the same bytes.

#include "TarnwellCore/TransportHelpers/PTPDataType.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

namespace TarnwellCore {

class BasicPTPPropertyValue {
public:
    BasicPTPPropertyValue(QVariant value, PTP::DataType dataType) : value_(std::move(value)), dataType_(dataType) {}

    const QVariant& value() const { return value_; }
    PTP::DataType dataType() const { return dataType_; }

    // The value as text (42, the text itself, [1, 2]); the type is not shown.
    QString description() const;

    // False when either value fails to encode.
    bool isEqual(const BasicPTPPropertyValue& other) const;

    // Whether two lists of settable values differ: other lengths always do,
    // else the first unequal pair decides. A null entry equals nothing.
    static bool listsDiffer(const QList<std::shared_ptr<BasicPTPPropertyValue>>& a,
                            const QList<std::shared_ptr<BasicPTPPropertyValue>>& b);

private:
    QVariant value_;
    PTP::DataType dataType_;
};

}  // namespace TarnwellCore
