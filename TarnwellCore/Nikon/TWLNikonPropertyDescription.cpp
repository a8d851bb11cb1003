/*
 * Turns the raw fields of a dataset into universal values and keeps the two in step after a write.
 * Parsing comes first, then the property identifier is looked up, and the current and settable
 * values are converted with it. Properties 7 and 8 get extra filtering that depends on the current
 * value or on a fixed set. An unfiltered copy of the settable list is not kept; the copy made at
 * the end is the filtered one, used to undo a later restriction.
 */
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Nikon/NikonValueConversions.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <QStringList>

namespace TarnwellCore {

std::shared_ptr<TWLNikonPropertyDescription> TWLNikonPropertyDescription::initWithPropertyDescriptionPayload(
    const QByteArray& payload, const TWLNikonCamera* camera) {
    auto d = parseRawFields(payload);
    if (d) d->applyUniversalView(camera);
    return d;
}

void TWLNikonPropertyDescription::applyUniversalView(const TWLNikonCamera* camera) {
    // A null camera is allowed and falls back to default-constructed conversions.
    const NikonValueConversions conversions = camera ? camera->valueConversions() : NikonValueConversions();
    universalPropertyIdentifier = conversions.universalPropertyIdentifierFromNikonPropertyCode(property);
    currentUniversalValue =
        conversions.universalValueForNikonValue(currentNikonValue, universalPropertyIdentifier, validNikonValues, this);
    // No list and an empty list differ: none means that the raw side offered no settable list, as
    // for a read-only property.
    std::optional<QVariantList> settable;
    if (validSettableNikonValues) {
        settable = QVariantList();
        for (const QVariant& raw : *validSettableNikonValues) {
            const QVariant u = conversions.universalValueForNikonValue(raw, universalPropertyIdentifier, validNikonValues, this);
            // Raw values without a universal counterpart are left out, so this list can be shorter
            // than the raw one and indexes do not match.
            if (u.isValid()) settable->append(u);
        }
    }
    // Zero and the other values of property 7 exclude each other. With settable values 0, 5 and 8,
    // a current 5 leaves 5 and 8, while a current 0 leaves only 0.
    if (universalPropertyIdentifier == 7 && settable) {
        if (currentUniversalValue.toULongLong() != 0)
            settable->removeIf([](const QVariant& v) { return v.toULongLong() == 0; });
        else
            settable = QVariantList{QVariant::fromValue<qulonglong>(0)};
    }
    // For property 8 these five values are not offered, and a current value among them is shown as
    // 0. The raw value keeps what the camera reported.
    if (universalPropertyIdentifier == 8) {
        static const QList<quint64> timers{203, 201, 200, 3, 4};
        if (settable) settable->removeIf([](const QVariant& v) { return timers.contains(v.toULongLong()); });
        if (timers.contains(currentUniversalValue.toULongLong())) currentUniversalValue = QVariant::fromValue<qulonglong>(0);
    }
    validSettableUniversalValues = settable;
    originalValidSettableUniversalValues = settable;
}

void TWLNikonPropertyDescription::handleSuccessfulSetValueRequestWithNikonValue(const QVariant& raw,
                                                                               const TWLNikonCamera& camera) {
    // Only the current value is refreshed; the settable lists stay as they were. For properties 7
    // and 8 they depend on the value, which validUniversalValuesDerivedFromValue() reports.
    currentNikonValue = raw;
    currentUniversalValue =
        camera.valueConversions().universalValueForNikonValue(raw, universalPropertyIdentifier, validNikonValues, this);
}

std::optional<QList<quint64>> TWLNikonPropertyDescription::valueAffectsUniversalValuesOfOtherProperties() const {
    if (universalPropertyIdentifier == 9) return QList<quint64>{3};
    if (property == 0xD1A6) return QList<quint64>{3, 1, 2, 0};
    return std::nullopt;
}

void TWLNikonPropertyDescription::noteValueForAffectingPropertyChanged(const TWLNikonPropertyDescription& changed) {
    if (universalPropertyIdentifier != 3 || changed.universalPropertyIdentifier != 9) return;
    // Clearing the lowest bit matches both 4 and 5, while 6 stays 6 and does not match. On a match
    // property 3 has no settable list; any other value brings the original back.
    if ((changed.currentUniversalValue.toULongLong() & ~quint64(1)) == 4)
        validSettableUniversalValues.reset();
    else
        validSettableUniversalValues = originalValidSettableUniversalValues;
}

QString TWLNikonPropertyDescription::succinctDescription() const {
    QString valid = QStringLiteral("(null)");
    if (formType == FormEnumeration && validNikonValues) {
        QStringList parts;
        for (const QVariant& v : *validNikonValues) parts.append(v.toString());
        valid = parts.join(QStringLiteral(", "));
    } else if (formType == FormRange) {
        valid = QStringLiteral("[%1..%2, Step %3]").arg(minimumValue).arg(maximumValue).arg(step);
    }
    // The texts are filled in by one call with several arguments, so a percent sign inside a
    // camera string is not taken for a placeholder.
    return QStringLiteral("Property 0x%1, %2, Current: %3, Valid: %4")
        .arg(property, 0, 16)
        .arg(isReadWrite ? QStringLiteral("read-write") : QStringLiteral("read-only"), currentNikonValue.toString(), valid);
}

}  // namespace TarnwellCore
