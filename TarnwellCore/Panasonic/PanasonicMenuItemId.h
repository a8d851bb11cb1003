#pragma once
// The camera's menu settings that back library properties (ISO, exposure
// compensation, AF system, focus mode, drive mode, white balance), and the
// conversions between a choice's value key ("afs", "burst-h") and the value
// the library publishes: an exposure value, or a number of a universal
// enumeration. Every conversion gives none rather than failing.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuItemGroupChoice.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace TarnwellCore {

class PanasonicDeviceMenuSet;

enum class PanasonicMenuItemId {
    sensitivity,
    afMode,
    lightMeter,
    sceneGuide,
    exposure3,
    exposure2,
    exposure3Step,
    quality,
    videoFormat,
    fourKCrop,
    peaking,
    aspectRatio,
    photoStyle,
    pictureSize,
    whiteBalance,
    filterSet,
    focusAction,
    focusMode,
    flash,
    creativeControl,
    videoQuality,
    driveMode,
};

QString rawValue(PanasonicMenuItemId item);
std::optional<PanasonicMenuItemId> panasonicMenuItemIdFromRawValue(const QString& raw);

namespace PanasonicMenuValues {

std::optional<TWLPropertyIdentifier> propertyIdentifier(PanasonicMenuItemId item);
// Exposure compensation reads "menu_item_id_exposure3" before "..._exposure2"; none without a menu set.
// Must run on the menu set's queue.
std::optional<PanasonicMenuItemId> menuItem(TWLPropertyIdentifier property, const PanasonicDeviceMenuSet* menuSet);

// An exposure value (std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>) or a qulonglong; invalid for none.
QVariant universalValue(PanasonicMenuItemId item, const QString& rawValue);
std::optional<QString> panasonicRawValue(const QVariant& value, TWLPropertyIdentifier property,
                                         const std::optional<QList<PanasonicChoicePtr>>& offeredChoices);

std::optional<qulonglong> afSystemValue(const QString& raw);
std::optional<qulonglong> focusModeValue(const QString& raw);
std::optional<qulonglong> whiteBalanceValue(const QString& raw);
std::optional<qulonglong> driveModeValue(const QString& raw);
std::optional<QString> afSystemRawValue(long long value, const std::optional<QList<PanasonicChoicePtr>>& offeredChoices);
std::optional<QString> focusModeRawValue(long long value);
std::optional<QString> whiteBalanceRawValue(long long value);
std::optional<QString> driveModeRawValue(long long value, const std::optional<QList<PanasonicChoicePtr>>& offeredChoices);
// The whole value of a number of any type; none for other values.
std::optional<long long> wholeNumber(const QVariant& value);
// The choices, in their order, whose value key is one of the texts.
QList<PanasonicChoicePtr> choices(const QList<PanasonicChoicePtr>& choices, const QStringList& valueKeys);

}  // namespace PanasonicMenuValues

}  // namespace TarnwellCore
