/*
 * Copies, compares and prints a metering result. Equality and text both treat a missing value as a
 * normal case, so a result with no values at all can still be compared and described.
 */
#include "TarnwellCore/Core/TWLCameraAEResult.h"

#include <QStringList>
#include <typeinfo>

namespace TarnwellCore {

std::shared_ptr<TWLCameraAEResult> TWLCameraAEResult::copy() const { return std::make_shared<TWLCameraAEResult>(*this); }

bool TWLCameraAEResult::isEqualIncludingNil(const Exvara::TWLUniversalPropertyValue* a,
                                            const Exvara::TWLUniversalPropertyValue* b) {
    // Two absent values are equal, one absent and one present are not; past this line both
    // pointers can be dereferenced.
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

bool TWLCameraAEResult::isEqual(const TWLCameraAEResult& other) const {
    // The exact class is compared, so a derived result never equals a plain one, whichever side is
    // asked.
    return typeid(other) == typeid(*this) && other.autoExposureClipped == autoExposureClipped &&
           isEqualIncludingNil(shutterSpeed.get(), other.shutterSpeed.get()) &&
           isEqualIncludingNil(ISOValue.get(), other.ISOValue.get()) &&
           isEqualIncludingNil(apertureValue.get(), other.apertureValue.get());
}

QString TWLCameraAEResult::description() const {
    QStringList parts;
    if (shutterSpeed) parts << QStringLiteral("Shutter: ") + shutterSpeed->succinctDescription();
    if (apertureValue) parts << QStringLiteral("Aperture: ") + apertureValue->localizedDisplayValue();
    if (ISOValue) parts << QStringLiteral("ISO: ") + ISOValue->localizedDisplayValue();
    // With only ISO 400 present the text is "ISO: 400"; "No values" stands in when all three are
    // absent.
    const QString values = parts.isEmpty() ? QStringLiteral("No values") : parts.join(QStringLiteral(", "));
    return QStringLiteral("<TWLCameraAEResult: 0x%1>: ").arg(quintptr(this), 0, 16) + values +
           (autoExposureClipped ? QStringLiteral(" (Clipped)") : QString());
}

}  // namespace TarnwellCore
