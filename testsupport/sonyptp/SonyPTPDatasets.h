#pragma once
// The bytes of Sony's PTP datasets as a camera writes them: property
// descriptions (0x9209, rcp2 and rcp3 layouts) and the extended device info
// (0x9202). Written with the library's own PTP value encoder.

#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"

#include <QByteArray>
#include <QList>

namespace testsupport::sonyptp {

// One description; formFlag 1 writes the range, 2 the enumeration (twice for
// rcp3), any other value is written as it is with nothing after it.
QByteArray descriptionBytes(const TarnwellCore::SonyPropertyDescription& d, TarnwellCore::SonyConnectionVersion version,
                            int formFlag = -1);
QByteArray descriptionsDataset(const QList<TarnwellCore::SonyPropertyDescription>& descriptions,
                               TarnwellCore::SonyConnectionVersion version);
QByteArray extendedDeviceInfo(quint16 version, const QList<quint16>& propertyCodes, const QList<quint16>& controlCodes);

// A description with an enumeration form, writeable and directly settable.
TarnwellCore::SonyPropertyDescription enumerated(quint16 code, TarnwellCore::PTP::DataType type, QVariant value,
                                                 QVariantList values);
// A read-only description without a form.
TarnwellCore::SonyPropertyDescription readOnly(quint16 code, TarnwellCore::PTP::DataType type, QVariant value);

}  // namespace testsupport::sonyptp
