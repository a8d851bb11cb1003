// The Sony HTTP camera's property model: identifiers and the camera's names,
// the stores, observers, display texts, setting values and the clock.

#include "TarnwellCore/Sony/TWLSonyCamera.h"

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyCameraPropertyProxy.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"
#include "platform/foundation/AssertOn.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QUuid>

namespace TarnwellCore {

namespace {

using PI = TWLPropertyIdentifier;

// Links an identifier to the camera's name for it. Rows with backFromName false work in one
// direction only: the identifier gives the name, but the name does not give the identifier.
struct NameRow {
    PI identifier;
    const char* name;
    bool backFromName;
};

// The names also form part of the camera's API names: validSettableValuesForProperty puts "set" in
// front, so "FocusMode" is looked up as "setFocusMode". Changing a string here changes which calls
// are looked for, as well as the key of its display name.
constexpr NameRow kPropertyNames[] = {
    {PI::ISOSpeed, "IsoSpeedRate", true},         {PI::ShutterSpeed, "ShutterSpeed", true},
    {PI::Aperture, "FNumber", true},              {PI::ExposureCompensation, "ExposureCompensation", true},
    {PI::BatteryLevel, "BatteryLevel", false},    {PI::PowerSource, "PowerSource", false},
    {PI::FocusMode, "FocusMode", true},           {PI::DriveMode, "DerivedDriveMode", false},
    {PI::AutoExposureMode, "ExposureMode", true}, {PI::ShotsAvailable, "ShotsAvailable", false},
    {PI::WhiteBalance, "WhiteBalance", true},
};

// Pairs a camera mode name with the number used for it elsewhere in the program. Lookups run in
// both directions and stop at the first match, so names and numbers should each stay unique within
// a table.
struct ModeRow {
    const char* name;
    qint64 value;
};

constexpr ModeRow kExposureModes[] = {{"Intelligent Auto", 0}, {"Program Auto", 1}, {"Shutter", 2},
                                      {"Aperture", 3},         {"Manual", 4},       {"Superior Auto", 24}};
constexpr ModeRow kFocusModes[] = {{"MF", 0}, {"DMF", 1}, {"AF-S", 2}, {"AF-C", 3}};
// The numbers have gaps and are not positions in the table, so a new row needs its own explicit
// value. Value 14, colour temperature, is also tested by number in setValue.
constexpr ModeRow kWhiteBalances[] = {
    {TWLSonyWhiteBalanceAutomatic, 0},
    {TWLSonyWhiteBalanceDaylight, 4},
    {TWLSonyWhiteBalanceShade, 5},
    {TWLSonyWhiteBalanceCloud, 6},
    {TWLSonyWhiteBalanceIncandescent, 7},
    {TWLSonyWhiteBalanceFluorescentCool, 8},
    {TWLSonyWhiteBalanceFluorescentWarm, 9},
    {TWLSonyWhiteBalanceFluorescentWhite, 10},
    {TWLSonyWhiteBalanceFluorescentDaylight, 11},
    {TWLSonyWhiteBalanceUnderwaterAutomatic, 12},
    {TWLSonyWhiteBalanceFlash, 13},
    {TWLSonyWhiteBalanceColorTemperature, 14},
    {TWLSonyWhiteBalanceCustom, 20},
    {TWLSonyWhiteBalanceCustom1, 21},
    {TWLSonyWhiteBalanceCustom2, 22},
    {TWLSonyWhiteBalanceCustom3, 23},
};

template <size_t N>
std::optional<QString> nameOf(const ModeRow (&table)[N], qint64 value) {
    // A number without a row gives nullopt, which lets setValue refuse the value instead of
    // sending the camera a made-up name.
    for (const ModeRow& r : table)
        if (r.value == value) return QString::fromLatin1(r.name);
    return std::nullopt;
}

// The reverse of nameOf. An unknown name gives notFound rather than an empty optional, so callers
// must compare with that value. For example, "af-s" in the focus table gives 2 when case is
// ignored, but would give notFound if case counted.
template <size_t N>
qint64 valueOf(const ModeRow (&table)[N], const QString& name, Qt::CaseSensitivity cs) {
    for (const ModeRow& r : table)
        if (name.compare(QLatin1String(r.name), cs) == 0) return r.value;
    return TWLSonyCamera::notFound;
}

// The stores are keyed by the raw number; knownProperties turns these keys back into identifiers.
quint64 key(PI identifier) { return rawValue(identifier); }

// Observers of one identifier live under fresh tokens; an unknown token changes nothing.
template <class Store, class Block>
QString addObserver(Store& store, PI identifier, Block block) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // operator[] creates the identifier's inner map when its first observer arrives.
    store[key(identifier)].insert(token, std::move(block));
    return token;
}

template <class Store>
void removeObserver(Store& store, PI identifier, const QString& token) {
    // Uses find rather than operator[], so that removing from an identifier nobody observes does
    // not leave an empty entry behind.
    auto it = store.find(key(identifier));
    if (it != store.end()) it->remove(token);
}

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

QString TWLSonyCamera::sonyPropertyFromUniversalProperty(TWLPropertyIdentifier identifier) {
    for (const NameRow& r : kPropertyNames)
        if (r.identifier == identifier) return QString::fromLatin1(r.name);
    // An identifier without a row gives its raw number as text, so the result is never empty; a
    // raw value of 77 would give "77".
    return QString::number(rawValue(identifier));
}

// Names are matched exactly, including case. Unknown names and those of one-way rows, such as
// "BatteryLevel" or "DerivedDriveMode", give nullopt.
std::optional<TWLPropertyIdentifier> TWLSonyCamera::universalPropertyFromSonyProperty(const QString& name) {
    for (const NameRow& r : kPropertyNames)
        if (r.backFromName && name == QLatin1String(r.name)) return r.identifier;
    return std::nullopt;
}

std::optional<QString> TWLSonyCamera::sonyAutoExposureModeFromUniversalAutoExposureMode(qint64 mode) {
    return nameOf(kExposureModes, mode);
}

// Case is ignored here and for focus modes, so "program auto" and "Program Auto" both give 1.
qint64 TWLSonyCamera::universalAutoExposureModeFromSonyAutoExposureMode(const QString& name) {
    return valueOf(kExposureModes, name, Qt::CaseInsensitive);
}

std::optional<QString> TWLSonyCamera::sonyFocusModeFromUniversalFocusMode(qint64 mode) { return nameOf(kFocusModes, mode); }

qint64 TWLSonyCamera::universalFocusModeFromSonyFocusMode(const QString& name) {
    return valueOf(kFocusModes, name, Qt::CaseInsensitive);
}

std::optional<QString> TWLSonyCamera::sonyWhiteBalanceFromUniversalWhiteBalance(qint64 whiteBalance) {
    return nameOf(kWhiteBalances, whiteBalance);
}

qint64 TWLSonyCamera::universalWhiteBalanceFromSonyWhiteBalance(const QString& name) {
    // Unlike the exposure and focus modes, white balance names must match in case as well.
    return valueOf(kWhiteBalances, name, Qt::CaseSensitive);
}

// ---- Stores

void TWLSonyCamera::updateProperty(TWLPropertyIdentifier identifier, const QVariant& value,
                                   const std::optional<QVariantList>& validValues) {
    // The stores have no lock; updates are kept to the main thread instead.
    platform::assertOnMain();
    const bool hadValue = propertyValueStore_.contains(key(identifier));
    const QString knownKey = QString::fromLatin1(KnownPropertyIdentifiersKey);
    // The will/did pair encloses the insertion and is sent only when an identifier gains its first
    // value, since replacing a stored value does not alter the list of known properties. The
    // wrapper is told between the two, when the store already holds the new entry.
    if (!hadValue && value.isValid()) willChangeValue(knownKey);
    // An invalid QVariant means the property has no value any more, so the entry is removed rather
    // than stored as an empty one.
    if (value.isValid())
        propertyValueStore_.insert(key(identifier), value);
    else
        propertyValueStore_.remove(key(identifier));
    if (!hadValue && value.isValid()) {
        if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
        didChangeValue(knownKey);
    }
    const auto stored = propertyValidValuesStore_.find(key(identifier));
    // A missing list never counts as the same, so passing nullopt clears the stored list and
    // notifies its observers each time, even if none was stored. An equal list is not announced
    // again.
    const bool same = stored != propertyValidValuesStore_.end() && validValues && *stored == *validValues;
    if (!same) {
        if (validValues)
            propertyValidValuesStore_.insert(key(identifier), *validValues);
        else
            propertyValidValuesStore_.remove(key(identifier));
        notifyObserversOfChangeToValidValuesOfProperty(identifier);
    }
    // Sent on every call, even when the value is unchanged, and after the valid values have been
    // stored, so a value observer that asks for the settable values sees the new ones.
    notifyObserversOfChangeToValueOfProperty(identifier);
}

void TWLSonyCamera::notifyObserversOfChangeToValueOfProperty(TWLPropertyIdentifier identifier) {
    // value() returns a copy of the observer map, so an observer may add or remove observers while
    // the loop runs. One that is removed during the loop can still be called in this round.
    const auto observers = valueObserverStore_.value(key(identifier));
    if (observers.isEmpty()) return;
    const QVariant value = valueForProperty(identifier);
    const QString display = localizedDisplayValueForValue(value, identifier);
    for (const auto& observer : observers) observer(identifier, value, display);
}

void TWLSonyCamera::notifyObserversOfChangeToValidValuesOfProperty(TWLPropertyIdentifier identifier) {
    const auto observers = validObserverStore_.value(key(identifier));
    if (observers.isEmpty()) return;
    // Passes the list as callers would see it: it is empty when the camera currently offers no
    // setter, even if values are stored.
    const QVariantList values = validSettableValuesForProperty(identifier);
    for (const auto& observer : observers) observer(identifier, values);
}

QList<TWLPropertyIdentifier> TWLSonyCamera::knownProperties() const {
    QList<TWLPropertyIdentifier> out;
    for (auto it = propertyValueStore_.keyBegin(); it != propertyValueStore_.keyEnd(); ++it)
        out.append(*platform::fromRawValue<TWLPropertyIdentifier>(*it));
    // These four are listed even with nothing stored, because valueForProperty has an answer for
    // each of them: a computed drive mode, or notFound for the others.
    out.append({PI::DriveMode, PI::PowerSource, PI::BatteryLevel, PI::FocusMode});
    return out;
}

QVariant TWLSonyCamera::valueForProperty(TWLPropertyIdentifier identifier) const {
    // The drive mode is worked out from the current values on each call and is never read from the
    // store, so a value stored under that identifier would have no effect here.
    if (identifier == PI::DriveMode) return QVariant::fromValue<qint64>(driveModePseudoProperty_.driveModeFromCurrentValues());
    const auto it = propertyValueStore_.find(key(identifier));
    if (it != propertyValueStore_.end()) return *it;
    // These three answer with the number notFound when nothing is stored; other identifiers
    // without a value give an invalid QVariant. Callers have to tell the two cases apart.
    if (identifier == PI::BatteryLevel || identifier == PI::PowerSource || identifier == PI::FocusMode)
        return QVariant::fromValue<qint64>(notFound);
    return {};
}

QVariantList TWLSonyCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    if (identifier == PI::DriveMode) {
        QVariantList out;
        for (unsigned mode : driveModePseudoProperty_.validDriveModesFromCurrentValues()) out.append(QVariant::fromValue<qint64>(mode));
        return out;
    }
    // The stored list survives while the setter is unavailable and shows again once the camera
    // offers it. For ISO the API looked up is "setIsoSpeedRate". The drive mode has returned above
    // and does not pass this test.
    if (!deviceInfo_->httpHandler().hasAvailableAPI(QStringLiteral("set") + sonyPropertyFromUniversalProperty(identifier))) return {};
    return propertyValidValuesStore_.value(key(identifier));
}

// Proxies are made on first request and then kept, so repeated calls for one identifier return the
// same object. shared_from_this() requires the camera to be owned by a shared_ptr already.
std::shared_ptr<TWLPropertyProxy> TWLSonyCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    if (auto proxy = propertyProxyStore_.value(key(identifier))) return proxy;
    auto proxy = TWLSonyCameraPropertyProxy::create(identifier, shared_from_this());
    propertyProxyStore_.insert(key(identifier), proxy);
    return proxy;
}

// The returned token is the only handle for removing the observer, so the caller must keep it. The
// current value is not sent on registration; the first call comes with the next update.
QString TWLSonyCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    return addObserver(valueObserverStore_, identifier, std::move(block));
}

void TWLSonyCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(valueObserverStore_, identifier, token);
}

QString TWLSonyCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    return addObserver(validObserverStore_, identifier, std::move(block));
}

void TWLSonyCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(validObserverStore_, identifier, token);
}

TWLCameraPropertyPtr TWLSonyCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper_->propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> TWLSonyCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper_->populatedPropertiesInCategory(category);
}

// ---- Display texts

QString TWLSonyCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    // The drive mode has its own text key because its table name, "DerivedDriveMode", is not the
    // key used for the display text.
    if (identifier == PI::DriveMode) return TWLCoreLocalizedString(QStringLiteral("TWLPropertyIdentifierDriveMode"), QStringLiteral("SonyProperties"));
    return TWLCoreLocalizedString(sonyPropertyFromUniversalProperty(identifier), QStringLiteral("SonyProperties"));
}

QString TWLSonyCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    return localizedDisplayValueForValue(valueForProperty(identifier), identifier);
}

QString TWLSonyCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    // Exposure values carry their own display text and are recognised by type before the
    // identifier is looked at. The remaining values are treated as mode numbers, or shown with
    // toString() when the property has no name table.
    if (const auto exposure = TWLSonyValueInterop::exposureValue(value)) return exposure->localizedDisplayValue();
    const qint64 number = value.toLongLong();
    switch (identifier) {
    case PI::FocusMode: return TWLCoreLocalizedString(sonyFocusModeFromUniversalFocusMode(number).value_or(QString()), QStringLiteral("SonyFocusModes"));
    case PI::DriveMode: return TWLSonyDriveModePseudoProperty::localizedDisplayValueForValue(value);
    case PI::AutoExposureMode:
        return TWLCoreLocalizedString(sonyAutoExposureModeFromUniversalAutoExposureMode(number).value_or(QString()),
                                      QStringLiteral("SonyAutoExposureModes"));
    case PI::WhiteBalance:
        return TWLCoreLocalizedString(sonyWhiteBalanceFromUniversalWhiteBalance(number).value_or(QString()),
                                      QStringLiteral("SonyWhiteBalances"));
    default: return value.toString();
    }
}

// ---- Setting values

void TWLSonyCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback) {
    setValue(value, identifier, std::move(completionCallback), platform::DispatchQueue::main());
}

// Turns the value into the camera's parameter and sends one set request. The drive mode is the
// exception and hands over its own list of requests. A value that cannot be translated completes
// with an error before anything is sent. A null queue means the main queue.
void TWLSonyCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                             const platform::DispatchQueuePtr& givenQueue) {
    platform::assertOnMain();
    const auto queue = givenQueue ? givenQueue : platform::DispatchQueue::main();
    const QString name = sonyPropertyFromUniversalProperty(identifier);
    QJsonValue parameter;
    // A value that already carries raw camera parameters is sent as it is, whatever the property.
    // This test must come first: it is the only way through for properties without a branch below,
    // such as ISO or shutter speed.
    if (const auto raw = TWLSonyValueInterop::rawSonyParamsValue(value)) {
        parameter = *raw;
    } else if (identifier == PI::DriveMode) {
        // One drive mode may need several camera settings, so a list of requests is run, and the
        // single set request at the end is not used.
        const auto requests = driveModePseudoProperty_.requestsForSettingDriveMode(value.toUInt());
        return executeRequests(requests, QString::fromLatin1(TWLSonyAPIServiceCamera), queue, completionCallback);
    } else if (identifier == PI::WhiteBalance) {
        const qint64 wanted = value.toLongLong();
        const auto sonyName = sonyWhiteBalanceFromUniversalWhiteBalance(wanted);
        // A white balance the camera has no name for is refused rather than set to automatic.
        if (!sonyName) return deliverError(queue, completionCallback, error(TWLErrorCode::InvalidInput));
        // The parameter is [name, uses a temperature, kelvin]. Colour temperature mode sends the
        // last known kelvin value, or 5500 if none is known yet, for example [name, true, 5500].
        // The other modes send [name, false, -1].
        if (wanted == 14)
            parameter = QJsonArray{*sonyName, true, lastKnownWBKelvin_.isValid() ? lastKnownWBKelvin_.toLongLong() : 5500};
        else
            parameter = QJsonArray{*sonyName, false, -1};
    } else if (identifier == PI::ExposureCompensation) {
        const auto exposure = std::dynamic_pointer_cast<Exvara::TWLExposureCompensationValue>(TWLSonyValueInterop::exposureValue(value));
        // The camera takes exposure compensation as an index counted in its own step size. While
        // that step is unknown (0), no index can be worked out and the request is refused, as it
        // is for a value of another type.
        if (lastKnownEvStep_ == 0 || !exposure) return deliverError(queue, completionCallback, error(TWLErrorCode::NotAvailable));
        parameter = TWLSonyValueInterop::sonyEVIndexInSteps(*exposure, lastKnownEvStep_);
    } else if (identifier == PI::FocusMode) {
        const auto sonyName = sonyFocusModeFromUniversalFocusMode(value.toLongLong());
        if (!sonyName) return deliverError(queue, completionCallback, error(TWLErrorCode::InvalidInput));
        parameter = *sonyName;
    } else {
        TWLLog::log(TWLLogFlag::Error, cameraLogSource,
                    QStringLiteral("Asked to set value for %1, which I don't know how to do yet.").arg(name));
        return deliverError(queue, completionCallback, error(TWLErrorCode::NotAvailable));
    }
    // Success here only means the camera accepted the request. The stored value is not changed at
    // this point; that happens in updateProperty.
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildSetValueRequest(parameter, name),
                      [queue, completionCallback](const auto& e, const auto&) { deliverError(queue, completionCallback, e); });
}

void TWLSonyCamera::updateClockTo(const QDateTime& date, TWLErrorCompletion completionCallback) {
    // The time is sent in UTC, which the literal Z states, and the local offset travels separately
    // in the two minute counts.
    const QString text = date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const int dstMinutes = zone.daylightTimeOffset(date) / 60;
    // offsetFromUtc already includes daylight saving, so that part is taken out to avoid counting
    // it twice. In a UTC+1 zone during summer time, 7200 s gives 120 minutes, less 60 for daylight
    // saving leaves 60; in winter it is 60 less 0. Both offsets are taken for `date`, not for the
    // present moment.
    const int zoneMinutes = zone.offsetFromUtc(date) / 60 - dstMinutes;
    // Goes to the system service through deviceInfo_, not through sendCameraRequest like the
    // property setters.
    deviceInfo_->sendRequest(TWLSonyJSONRequestBuilder::buildSetTimeRequestWithDate(text, zoneMinutes, dstMinutes),
                             QString::fromLatin1(TWLSonyAPIServiceSystem), [completionCallback](const auto& e, const auto&) {
                                 // Whatever error the request gives, the caller sees NotAvailable;
                                 // the original error is not passed on.
                                 deliverError(nullptr, completionCallback,
                                              e ? std::optional(error(TWLErrorCode::NotAvailable)) : std::nullopt);
                             });
}

}  // namespace TarnwellCore
