#pragma once
// The translation between EOS property codes and raw values and the
// library's universal identifiers and values, and the display names and
// texts of EOS properties and values. Pure functions: what they need of the
// camera (model, code list, storage count) is handed in.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <limits>
#include <optional>

namespace TarnwellCore {

class RVEOSPropertyValues {
public:
    // The library's marker for no value.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();

    // ---- Codes and identifiers
    static quint32 eosPropertyCodeFromIdentifier(uint64_t identifier, const QList<quint32>& supportedEOSPropertyCodes);
    static uint64_t identifierFromPTPPropertyCodeEOS(quint32 code);

    // ---- Values (numbers as quint32/qulonglong, exposure values as
    // std::shared_ptr<TWLUniversalExposurePropertyValue>, the video format as
    // std::shared_ptr<TWLVideoFormatPropertyValue>)
    static QVariant universalValueForRawCanonValue(const QVariant& raw, uint64_t identifier);
    static QVariant rawCanonValueForUniversalValue(const QVariant& value, uint64_t identifier, const QString& model);
    // The raw bytes SetDevicePropValueEx carries for a raw value: a u32 for
    // numbers, the data itself for data; none for anything else.
    static std::optional<QByteArray> rawBytesForRawValue(const QVariant& raw);

    // ---- Enumerated properties
    static qint64 batteryPowerLevelFromEOSPowerLevel(qint64 v);
    static qint64 eosPowerLevelFromBatteryPowerLevel(qint64 v);
    static qint64 powerSourceFromBatterySelect(qint64 v);
    static qint64 batterySelectFromPowerSource(qint64 v);
    static qint64 afSystemFromLvAfSytem(qint64 v);
    static qint64 lvAfSystemFromAFSystem(qint64 v);
    static qint64 focusModeFromEOSFocusMode(qint64 v);
    static qint64 eosFocusModeFromFocusMode(qint64 v);
    static qint64 driveModeFromEOSDriveMode(qint64 v);
    static qint64 eosDriveModeFromDriveMode(qint64 v, const QString& model);
    static qint64 autoexposureModeFromEOSAEMode(qint64 v);
    static qint64 eosAEModeFromAutoexposureMode(qint64 v);
    static qint64 bracketingStatusFromEOSBracketingMode(qint64 v);
    static qint64 eosBracketingModeFromBracketingStatus(qint64 v);
    static qint64 mirrorLockupStatusFromEOSMirrorLockupStatus(qint64 v);
    static qint64 eosMirrorLockupStatusFromMirrorLockupStatus(qint64 v);
    static qint64 mirrorLockupStageFromEOSMirrorLockupStage(qint64 v);
    static qint64 eosMirrorLockupStageFromMirrorLockupStage(qint64 v);
    static qint64 dofPreviewStatusFromEOSDOFPreviewEnabled(qint64 v);
    static qint64 eosDOFPreviewEnabledFromDOFPreviewStatus(qint64 v);
    static qint64 lensStatusFromEOSLensStatus(qint64 v);
    static qint64 eosLensStatusFromLensStatus(qint64 v);
    static qint64 whiteBalanceFromEOSWhiteBalance(qint64 v);
    static qint64 eosWhiteBalanceFromWhiteBalance(qint64 v);
    static qint64 imageDestinationFromEOSSaveDestination(qint64 v);
    static qint64 eosSaveDestinationFromImageDestination(qint64 v);
    static qint64 lightMeterStatusFromEOSLightMeterStatus(qint64 v);
    static qint64 eosLightMeterStatusFromLightMeterStatus(qint64 v);

    // ---- Display
    static std::optional<double> mappedNumericValueForApertureValue(quint32 raw);
    static std::optional<double> mappedNumericValueForISOValue(quint32 raw);
    static QString localizedDisplayNameForProperty(quint32 code);
    static QString localizedDisplayValueForRawValue(const QVariant& raw, quint32 code, int storageCount);
    static QString mappedTextValueForValue(quint32 raw, quint32 code, int storageCount);
};

}  // namespace TarnwellCore
