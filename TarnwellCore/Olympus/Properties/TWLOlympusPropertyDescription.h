#pragma once
// One setting of an Olympus camera from its "desc" element: name, current
// raw value, accepted raw values and whether it may be set, with the
// conversions between the camera's texts and the library's universal values
// (exposure values as std::shared_ptr<TWLUniversalExposurePropertyValue>,
// table values as numbers) and the settable values narrowed by limits.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

class TWLXMLElement;

class TWLOlympusPropertyDescription {
public:
    // The no-match marker, and the number of a raw text no table holds.
    static constexpr uint64_t noMatch = uint64_t(INT64_MAX);

    // None (logged) for an element not named "desc".
    static std::optional<TWLOlympusPropertyDescription> fromXMLElement(const TWLXMLElement& element);

    const QString& propertyName() const { return propertyName_; }
    const QString& currentValue() const { return currentValue_; }
    const QStringList& validValues() const { return validValues_; }
    bool isReadWrite() const { return isReadWrite_; }
    uint64_t universalPropertyIdentifier() const { return universalPropertyIdentifier_; }
    const QVariant& universalCurrentValue() const { return universalCurrentValue_; }
    const QList<QVariant>& universalValidValues() const { return universalValidValues_; }
    // None while hidden, or after limits were cleared.
    std::optional<QList<QVariant>> universalValidSettableValues() const;
    bool hideSettableValues() const { return hideSettableValues_; }
    void setHideSettableValues(bool hide) { hideSettableValues_ = hide; }

    // A null QVariant when the text gives no value.
    QVariant universalValueForOlympusValue(const QString& raw) const;
    static QVariant universalValueForOlympusValue(const QString& raw, uint64_t identifier);
    // None for a value the camera has no text for, the unknown marker included.
    std::optional<QString> olympusValueForUniversalValue(const QVariant& value) const;
    static std::optional<QString> olympusValueForUniversalValue(const QVariant& value, uint64_t identifier);

    void handleSuccessfulSetValueRequestWithOlympusValue(const QString& raw);
    // True when the settable values changed.
    bool updateSettableValuesWithMinimumValue(const QVariant& minimum, const QVariant& maximum);

    QString localizedDisplayValueForUniversalValue(const QVariant& value) const;
    static QString localizedDisplayValueForUniversalValue(const QVariant& value, uint64_t identifier);

    // The library's name of the property ("UniversalProperties").
    static QString localizedDisplayNameForPropertyIdentifier(uint64_t identifier);
    // A value the camera derives from live view: a universal value's own
    // text, a table text for battery, power source, focus mode, lens and
    // light-meter status, else the value as text.
    static QString localizedValueForDerivedUniversalValue(const QVariant& value, uint64_t identifier);

    static uint64_t universalPropertyIdentifierFromOlympusPropertyName(const QString& name);
    static std::optional<QString> olympusPropertyNameFromUniversalPropertyIdentifier(uint64_t identifier);

    // The tables: text to number (unknown texts give noMatch, or 0 where the
    // table has an "off"), number to text (unknown numbers give the default).
    static uint64_t aeModeFromTakeMode(const QString& raw);
    static QString takeModeFromAEMode(uint64_t value);
    static uint64_t driveModeFromOlympusDriveMode(const QString& raw);
    static QString olympusDriveModeFromDriveMode(uint64_t value);
    static uint64_t colorToneFromOlympusColorTone(const QString& raw);
    static QString olympusColorToneFromColorTone(uint64_t value);
    static uint64_t artFilterFromOlympusArtFilter(const QString& raw);
    static QString olympusArtFilterFromArtFilter(uint64_t value);
    static uint64_t digitalZoomFromOlympusTeleconverter(const QString& raw);
    static QString olympusTeleconverterFromDigitalZoom(uint64_t value);
    static uint64_t whiteBalanceFromOlympusWhiteBalance(const QString& raw);
    static QString olympusWhiteBalanceFromWhiteBalance(uint64_t value);
    static uint64_t noiseReductionForOlympusNoiseReduction(const QString& raw);
    static QString olympusNoiseReductionFromNoiseReduction(uint64_t value);

    QString description() const;

private:
    QString propertyName_, currentValue_;
    QStringList validValues_;
    bool isReadWrite_ = false;
    uint64_t universalPropertyIdentifier_ = noMatch;
    QVariant universalCurrentValue_;
    QList<QVariant> universalValidValues_;
    std::optional<QList<QVariant>> universalValidSettableValues_;
    QVariant lastAppliedMinimumSettableValue_, lastAppliedMaximumSettableValue_;
    bool hideSettableValues_ = false;
};

}  // namespace TarnwellCore
