#pragma once
// One PTP property as the camera describes it: its code, current value,
// the values it may be set to (empty when not chosen from a list) and how
// it is changed. The camera keeps the last one per code.

#include "TarnwellCore/Core/TWLPropertyValueSetType.h"
#include "TarnwellCore/TransportHelpers/BasicPTPPropertyValue.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"

#include <QHash>
#include <QList>
#include <memory>

namespace TarnwellCore {

struct PTPPropertyDescription {
    PTP::PropertyCode propertyCode;
    std::shared_ptr<BasicPTPPropertyValue> currentValue;
    QList<std::shared_ptr<BasicPTPPropertyValue>> settableValues;
    TWLPropertyValueSetType valueSetType = TWLPropertyValueSetType::None;
};

using PTPPropertyDescriptors = QHash<PTP::PropertyCode, PTPPropertyDescription>;

}  // namespace TarnwellCore
