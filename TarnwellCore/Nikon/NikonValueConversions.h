#pragma once
// The translation between a Nikon camera's property codes and raw values and
// the library's identifiers and universal values, with the display names and
// texts. Two camera flags and the camera's model name choose between codes
// and tables. Universal values travel in QVariants: exposure values, zoom
// values and video formats as shared pointers, everything else as unsigned
// numbers.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace TarnwellCore {

class TWLNikonPropertyDescription;

class NikonValueConversions {
public:
    bool usesExtendedISOPropertyCode = false;
    bool usesLiveViewZoomArea = false;
    QString cameraModelName;

    quint64 universalPropertyIdentifierFromNikonPropertyCode(quint32 code) const;
    quint32 nikonPropertyCodeFromUniversalPropertyIdentifier(quint64 identifier) const;
    // None where a value cannot be made (an aperture or ISO of 0, a shutter
    // speed with a zero denominator).
    QVariant universalValueForNikonValue(const QVariant& raw, quint64 identifier,
                                         const std::optional<QVariantList>& validNikonValues,
                                         const TWLNikonPropertyDescription* description) const;
    // With valid raw values, the one whose universal value equals `value`
    // (the nearest to the computed raw value when several or none do).
    QVariant nikonValueForUniversalValue(const QVariant& value, quint64 identifier,
                                         const std::optional<QVariantList>& validNikonValues) const;

    // ---- Per-property tables
    static quint64 powerLevelFromBatteryLevel(quint8 raw);
    static quint8 batteryLevelFromPowerLevel(quint64 level);
    static quint64 oneOrZero(quint64 raw) { return raw == 1 ? 1 : 0; }
    static quint64 shotsAvailableFromExposuresRemaining(quint16 raw) { return raw; }
    static quint16 exposuresRemainingFromShotsAvailable(quint64 shots) { return quint16(std::min<quint64>(shots, 0xFFFF)); }
    static quint64 lightMeterStatusFromIndicateLightup(quint8 raw) { return raw == 0 ? 1 : 0; }
    static quint8 indicateLightupFromLightMeterStatus(quint64 status) { return status == 1 ? 0 : 1; }
    static quint64 universalFocusModeForNikonAFMode(quint8 raw);
    static quint8 nikonAFModeFromUniversalFocusMode(quint64 mode);
    static quint64 driveModeFromStillCaptureMode(quint16 raw);
    static quint16 stillCaptureModeFromDriveMode(quint64 mode);
    static quint64 aeModeFromExposureProgramMode(quint16 raw);
    static quint16 exposureProgramModeFromAEMode(quint64 mode);
    static quint64 whiteBalanceFromNikonWhiteBalance(quint16 raw);
    static quint16 nikonWhiteBalanceFromWhiteBalance(quint64 balance);
    static quint64 imageQualityFromNikonCompressionSetting(quint8 raw, bool expanded);
    static quint8 nikonCompressionSettingFromImageQuality(quint64 quality, bool expanded);
    static quint64 imageDestinationFromNikonCaptureDestination(quint32 raw);
    static quint32 nikonCaptureDestinationFromImageDestination(qint64 destination);

    // ---- Exposure values
    static QVariant isoFromNikon(quint32 raw);
    static QVariant shutterSpeedFromNikon(quint32 raw);
    static QVariant apertureFromNikon(quint16 raw);
    static QVariant exposureCompensationFromNikon(qint16 raw);
    // None when the value is not of the kind.
    static std::optional<quint32> nikonISOValue(const QVariant& value);
    static std::optional<quint32> nikonShutterSpeedValue(const QVariant& value);
    static std::optional<quint16> nikonApertureValue(const QVariant& value);
    static std::optional<qint16> nikonExposureCompensationValue(const QVariant& value);

    // ---- Display
    static QString localizedDisplayNameForProperty(quint64 identifier);
    QString localizedDisplayValueForValue(const QVariant& value, quint64 identifier) const;
    static QString localizedDisplayValueForImageQuality(quint64 quality);
    static std::optional<QString> tableNameForPropertyIdentifier(quint64 identifier);
    // The display tables and the library's archive tags of the Nikon values; once per process.
    static void setupLocalizations();
};

}  // namespace TarnwellCore
