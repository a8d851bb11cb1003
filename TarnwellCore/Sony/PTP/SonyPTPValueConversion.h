#pragma once
// Which Sony properties become exposure values, zoom values or plain Sony
// values, and the arithmetic of each conversion; and the property-code
// tables of the version-2 and version-3 adapters.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "TarnwellCore/Sony/PTP/SonyUniversalPropertyValue.h"

#include <QList>
#include <utility>

namespace TarnwellCore {

using SonyPropertyCodeTable = QList<std::pair<PTP::PropertyCode, TWLPropertyIdentifier>>;

// The exposure value of 0x5007, 0x5010, 0xD200, 0xD20D or 0xD21E, or none.
std::shared_ptr<TWLUniversalExposurePropertyValue> sonyExposureValue(const QVariant& value, PTP::PropertyCode code);

// The common value for a raw value, given the adapter's identifier of its code.
TWLPropertyValuePtr sonyUniversalValue(const BasicPTPPropertyValue& value, PTP::PropertyCode code,
                                       std::optional<TWLPropertyIdentifier> identifier);

const SonyPropertyCodeTable& sonyV2PropertyCodeTable();
const SonyPropertyCodeTable& sonyV3PropertyCodeTable();

}  // namespace TarnwellCore
