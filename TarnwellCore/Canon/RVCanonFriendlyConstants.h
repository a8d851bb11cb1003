#pragma once
// Fixed symbolic names of Canon's PTP codes and raw values: keys for the
// string tables, not display texts. Filled once, never changed.

#include <QString>
#include <optional>

namespace TarnwellCore {

class RVCanonFriendlyConstants {
public:
    static std::optional<QString> stringForPropertyCode(quint32 code);
    // 0 when no property has that name.
    static quint32 propertyCodeForString(const QString& name);
    static std::optional<QString> stringForEventCode(quint32 code);
    static std::optional<QString> stringForOperationCode(quint16 code);
    static std::optional<QString> stringForResponseCode(quint16 code);
    static std::optional<QString> stringForObjectFormat(quint16 format);
    static std::optional<QString> stringForAEMode(quint32 value);
    // A composite name of the set bits 0x1, 0x2 and 0x8, joined by " | ".
    static QString stringForEVFDestination(quint32 bits);
    static std::optional<QString> stringForApertureValue(quint32 value);
    static std::optional<QString> stringForISOValue(quint32 value);
    static std::optional<QString> stringForDriveMode(quint32 value);
    static std::optional<QString> stringForShutterSpeed(quint32 value);
    static std::optional<QString> stringForExposureCompensation(quint32 value);
    static std::optional<QString> stringForLiveViewAFSystem(quint32 value);
    static std::optional<QString> stringForBatteryPowerLevel(quint32 value);
    static std::optional<QString> stringForBatterySelect(quint32 value);
    static std::optional<QString> stringForFocusMode(quint32 value);
    static std::optional<QString> stringForLensStatus(quint32 value);
    static std::optional<QString> stringForBracketMode(quint32 value);
    static std::optional<QString> stringForMirrorLockupStatus(quint32 value);
    static std::optional<QString> stringForMirrorLockupStage(quint32 value);
    static std::optional<QString> stringForWhiteBalance(quint32 value);
    static std::optional<QString> fileExtensionForObjectFormat(quint16 format);

    // Entry counts of the tables (for checking them whole).
    enum class Table {
        Property, Event, Operation, Response, ObjectFormat, AEMode, EVFDestination, Aperture, ISO, DriveMode,
        ShutterSpeed, ExposureCompensation, LiveViewAFSystem, BatteryPowerLevel, BatterySelect, FocusMode,
        LensStatus, BracketMode, MirrorLockupStatus, MirrorLockupStage, WhiteBalance
    };
    static int entryCount(Table table);
};

}  // namespace TarnwellCore
