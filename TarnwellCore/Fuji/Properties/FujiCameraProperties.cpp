// The property state of a Fujifilm camera: the store of the values the
// camera reports, the fixed values of a connected camera, known properties,
// the auto-exposure result, observers and the per-identifier calls, and the
// valid values and AF grid of the capabilities payload. Main queue.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/Fuji/DeviceInfo/FujiService.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Properties/FujiLocalization.h"
#include "TarnwellCore/Core/TWLLegacyPropertyProxy.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Values/FujiAutoISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiEmulatedISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiInterop.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <QUuid>
#include <algorithm>

namespace TarnwellCore {

namespace {

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

// A null value becomes an invalid QVariant rather than a valid one holding a null pointer, so
// isValid() can be relied on.
QVariant exposure(const ExposureValue& v) { return v ? QVariant::fromValue(v) : QVariant(); }

// Links identifiers to the camera's property codes and is searched in both directions. A code that
// is not here can still be kept in the store, but it is not offered as a property.
const std::pair<TWLPropertyIdentifier, quint16> propertyTable[] = {
    {TWLPropertyIdentifier::ISOSpeed, rawValue(FujiPTPPropertyCode::ISO)},
    {TWLPropertyIdentifier::ShutterSpeed, rawValue(FujiPTPPropertyCode::ShutterSpeed)},
    {TWLPropertyIdentifier::Aperture, FujiPTP::FNumber},
    {TWLPropertyIdentifier::ExposureCompensation, FujiPTP::ExposureBiasCompensation},
    {TWLPropertyIdentifier::BatteryLevel, FujiPTP::BatteryLevel},
    {TWLPropertyIdentifier::AutoExposureMode, FujiPTP::ExposureProgramMode},
    {TWLPropertyIdentifier::ShotsAvailable, rawValue(FujiPTPPropertyCode::ShotsAvailable)},
    {TWLPropertyIdentifier::ColorTone, rawValue(FujiPTPPropertyCode::FilmSimulation)},
    {TWLPropertyIdentifier::WhiteBalance, FujiPTP::WhiteBalance},
};

// Put into the backup store on connecting. None of these identifiers is in propertyTable, so
// knownProperties does not list one twice.
const std::pair<TWLPropertyIdentifier, qulonglong> fixedValues[] = {
    {TWLPropertyIdentifier::PowerSource, 0},
    {TWLPropertyIdentifier::FocusMode, 2},
    {TWLPropertyIdentifier::AFSystem, 1},
    {TWLPropertyIdentifier::DriveMode, 0},
    {TWLPropertyIdentifier::InCameraBracketingEnabled, 0},
    {TWLPropertyIdentifier::MirrorLockupEnabled, 0},
    {TWLPropertyIdentifier::MirrorLockupStage, 0},
    {TWLPropertyIdentifier::DOFPreviewEnabled, 0},
    {TWLPropertyIdentifier::LensStatus, 1},
    {TWLPropertyIdentifier::LightMeterStatus, 0},
};

// From the camera's film simulation codes to ColorTone values: raw 4 is offered as 200. A code
// without an entry is left out of the settable list.
const std::map<quint16, qulonglong> filmSimulationTones{{1, 0},    {2, 3},    {3, 4},    {4, 200},  {5, 100},  {6, 6},
                                                        {7, 8},    {8, 201},  {9, 202},  {10, 203}, {11, 5},  {12, 204},
                                                        {13, 205}, {14, 206}, {15, 207}, {16, 316}};
// The same for white balance, where raw 0x8006 is offered as 5.
const std::map<quint16, qulonglong> whiteBalances{{0x0002, 0},  {0x0004, 4},  {0x0006, 7},  {0x8001, 11}, {0x8002, 9},
                                                  {0x8003, 10}, {0x8006, 5},  {0x800A, 12}, {0x800B, 14}, {0x800C, 20}};

// The handle given out for an observer or listener, by which it is later removed.
QString token() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Raw f-numbers are hundredths: 280 becomes f/2.8. The automatic marker has to be caught before
// the division.
ExposureValue apertureFromRaw(quint32 raw) {
    if (raw == FujiInterop::automaticRawValue) return Exvara::TWLApertureValue::automaticAperture();
    return Exvara::TWLApertureValue::initWithApproximateDecimalValue(raw / 100.0);
}

}  // namespace

// Empty for codes that have no identifier, such as FocusPoint, which applyPropertyChanges stores
// but tells no property observer about.
std::optional<TWLPropertyIdentifier> FujiCamera::propertyIdentifierForFujiPropertyCode(quint16 code) {
    for (const auto& [identifier, c] : propertyTable)
        if (c == code) return identifier;
    return std::nullopt;
}

std::optional<quint16> FujiCamera::fujiPropertyCodeFor(TWLPropertyIdentifier identifier) {
    for (const auto& [i, code] : propertyTable)
        if (i == identifier) return code;
    return std::nullopt;
}

// Writes the store directly: no observer or listener is told and the known properties are not
// worked out again, unlike in applyPropertyChanges.
void FujiCamera::setPropertyStoreValue(quint16 code, quint32 raw) {
    auto it = propertyStore_.find(code);
    if (it == propertyStore_.end())
        propertyStore_.emplace(code, FujiPropertyValue(code, raw));
    else
        it->second.setValue(raw);
}

// ---- Reported values

void FujiCamera::deviceDidReceivePropertyChanges(FujiPTPIPDevice&, const std::map<quint16, quint32>& changes) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    // The batch is copied into the block, as the reference may not outlive this call, and the
    // stores are touched on the main queue.
    mainQueue()->async([weak, changes] {
        if (auto self = weak.lock()) self->applyPropertyChanges(changes);
    });
}

void FujiCamera::setAutoexposureResult(std::shared_ptr<TWLCameraAEResult> result) {
    // The assignment sits between the two calls so that an observer of the key can see both the
    // old and the new result.
    willChangeValue(QLatin1String(AutoexposureResultKey));
    autoexposureResult_ = std::move(result);
    didChangeValue(QLatin1String(AutoexposureResultKey));
}

// Runs the change between the will and did calls for both keys, so whatever alters the known
// properties has to happen inside the block. The wrapper is told afterwards, and just when it has
// already been made.
void FujiCamera::announceKnownProperties(const std::function<void()>& change) {
    willChangeValue(QStringLiteral("knownProperties"));
    willChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    change();
    didChangeValue(QStringLiteral("knownProperties"));
    didChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
}

// Takes in one batch: first the auto-exposure result, then the store, then the known properties,
// the observers and last the event listeners. Observers therefore read a store that holds the
// whole batch.
void FujiCamera::applyPropertyChanges(const std::map<quint16, quint32>& reported) {
    const quint16 shutterCode = rawValue(FujiPTPPropertyCode::ShutterSpeed);
    // The auto-exposure result, from the batch as received.
    const auto shutter = reported.count(shutterCode) ? FujiInterop::shutterSpeedValue(reported.at(shutterCode)) : nullptr;
    const auto aperture = reported.count(FujiPTP::FNumber)
                              ? std::dynamic_pointer_cast<Exvara::TWLApertureValue>(apertureFromRaw(reported.at(FujiPTP::FNumber)))
                              : nullptr;
    auto result = std::make_shared<TWLCameraAEResult>();
    // A property without settable values is taken as chosen by the camera, so its reported value
    // belongs in the result. If the shutter speed can be set and the aperture cannot, the result
    // carries the aperture alone.
    if (validSettableValuesForProperty(TWLPropertyIdentifier::ShutterSpeed).isEmpty()) result->shutterSpeed = shutter;
    if (validSettableValuesForProperty(TWLPropertyIdentifier::Aperture).isEmpty()) result->apertureValue = aperture;
    // An empty result is stored as null. A batch with neither value, such as one with just the
    // battery level, therefore clears an earlier result.
    if (!result->shutterSpeed && !result->apertureValue) result = nullptr;
    // Two nulls, or two equal results, are the same; skipping them keeps the key from being
    // announced without a change.
    const bool same = (!result && !autoexposureResult_) || (result && autoexposureResult_ && result->isEqual(*autoexposureResult_));
    if (!same) setAutoexposureResult(result);

    // Values the batch does not carry count as automatic.
    auto changes = reported;
    // emplace leaves a value that came with the batch alone and fills in the marker just where the
    // code is absent.
    changes.emplace(shutterCode, FujiInterop::automaticRawValue);
    changes.emplace(FujiPTP::FNumber, FujiInterop::automaticRawValue);
    QList<quint16> changed;
    for (const auto& [code, raw] : changes) {
        auto it = propertyStore_.find(code);
        if (it != propertyStore_.end()) {
            // Raw values are compared, so a repeated report does not count as a change and its
            // observers stay quiet.
            if (it->second.value() != raw) {
                it->second.setValue(raw);
                changed << code;
                TWL_LOG_DEBUG(QStringLiteral("Updated: ") + it->second.description());
            }
        } else {
            const auto inserted = propertyStore_.emplace(code, FujiPropertyValue(code, raw)).first;
            changed << code;
            TWL_LOG_DEBUG(QStringLiteral("Added: ") + inserted->second.description());
        }
        // Passed on even when the value is unchanged, as is the focus point below; both calls
        // stand outside the comparison.
        if (code == rawValue(FujiPTPPropertyCode::FocusStatus)) liveViewStreamer_->setFocusStatus(raw);
        if (code == rawValue(FujiPTPPropertyCode::FocusPoint)) noteAfPointFromCameraState(raw);
    }
    // Event listeners are not called for a batch that changes nothing, so an exposure change goes
    // on waiting through it.
    if (changed.isEmpty()) return;
    QList<TWLPropertyIdentifier> known;
    // Worked out from the whole store, not just from this batch. Codes without an identifier are
    // left out.
    for (const auto& [code, value] : propertyStore_)
        if (const auto identifier = propertyIdentifierForFujiPropertyCode(code)) known << *identifier;
    std::sort(known.begin(), known.end());
    if (known != knownProperties()) announceKnownProperties([&] { knownCameraPropertyIdentifiers_ = known; });
    for (quint16 code : changed)
        if (const auto identifier = propertyIdentifierForFujiPropertyCode(code)) notifyPropertyObservers(*identifier);
    // A copy, because a listener may remove itself while it runs, as the one in runExposureChange
    // does.
    const auto listeners = eventListeners_;
    for (const auto& [t, listener] : listeners)
        if (listener) listener();
}

// On connecting fills in the fixed values; on disconnecting clears them. Values reported by the
// camera are kept in another store and are not touched here.
void FujiCamera::setUpFixedPropertyValues(bool connected) {
    QList<TWLPropertyIdentifier> told;
    announceKnownProperties([&] {
        if (connected) {
            for (const auto& [identifier, value] : fixedValues) universalBackupPropertyStore_[identifier] = QVariant(value);
            for (const auto& [identifier, value] : universalBackupPropertyStore_) told << identifier;
        } else {
            // Collected before the clear, which would leave nobody to tell. The observers are
            // called after it and so receive an invalid value and an empty text.
            for (const auto& [identifier, value] : universalBackupPropertyStore_) told << identifier;
            universalBackupPropertyStore_.clear();
        }
        for (auto identifier : told) notifyPropertyObservers(identifier);
    });
}

// Reads the value and its text once, then hands both to the observers. With no observers that work
// is skipped.
void FujiCamera::notifyPropertyObservers(TWLPropertyIdentifier identifier) {
    const auto it = propertyObservers_.find(identifier);
    if (it == propertyObservers_.end() || it->second.isEmpty()) return;
    const QVariant value = valueForProperty(identifier);
    const QString text = localizedDisplayValueForProperty(identifier);
    // A copy, so that a block may add or remove observers. One that is removed during the loop is
    // still called this time.
    const auto observers = it->second;
    for (const auto& [t, observer] : observers)
        if (observer) observer(identifier, value, text);
}

// Sends the list as it now stands, which is an empty one after removeSettableValues.
void FujiCamera::notifySettableValueObservers(TWLPropertyIdentifier identifier) {
    const auto it = settableValueObservers_.find(identifier);
    if (it == settableValueObservers_.end() || it->second.isEmpty()) return;
    const QVariantList values = validSettableValuesForProperty(identifier);
    const auto observers = it->second;
    for (const auto& [t, observer] : observers)
        if (observer) observer(identifier, values);
}

// Can be called from another queue, as the aperture sweep does. The list is stored by a block on
// the main queue, so a read straight after this call may still see the old one. Observers are told
// even if the list is the same.
void FujiCamera::setSettableValues(const QVariantList& values, TWLPropertyIdentifier identifier) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    mainQueue()->async([weak, values, identifier] {
        auto self = weak.lock();
        if (!self) return;
        self->universalSettableValueStore_[identifier] = values;
        self->notifySettableValueObservers(identifier);
    });
}

// Without an entry the list reads as empty, and applyPropertyChanges then treats the property as
// chosen by the camera.
void FujiCamera::removeSettableValues(TWLPropertyIdentifier identifier) {
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    mainQueue()->async([weak, identifier] {
        auto self = weak.lock();
        if (!self) return;
        self->universalSettableValueStore_.erase(identifier);
        self->notifySettableValueObservers(identifier);
    });
}

// The listener is called after each batch that changes a stored value. The caller must keep the
// token, as it is the key for removal.
QString FujiCamera::addEventListener(std::function<void()> listener) {
    const QString t = token();
    eventListeners_.append({t, std::move(listener)});
    return t;
}

void FujiCamera::removeEventListener(const QString& t) {
    eventListeners_.removeIf([&](const auto& entry) { return entry.first == t; });
}

// ---- The per-identifier calls

LegacyPropertyAPIWrapper& FujiCamera::propertyAPIWrapper() {
    // Made on first use. shared_from_this needs a camera already owned by a shared_ptr, so this
    // cannot be called from the constructor.
    if (!propertyAPIWrapper_) {
        auto self = shared_from_this();
        propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(self, self);
    }
    return *propertyAPIWrapper_;
}

TWLCameraPropertyPtr FujiCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper().propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> FujiCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper().populatedPropertiesInCategory(category);
}

void FujiCamera::updateClockTo(const QDateTime&, TWLErrorCompletion completion) {
    // Setting the clock is not offered: the date is ignored and the completion gets NotAvailable.
    deliverError(nullptr, completion, failure(TWLErrorCode::NotAvailable));
}

// The reported properties come first, in sorted order, followed by those of the backup store.
// Before the first batch the reported part is empty.
QList<TWLPropertyIdentifier> FujiCamera::knownProperties() const {
    QList<TWLPropertyIdentifier> list = knownCameraPropertyIdentifiers_.value_or(QList<TWLPropertyIdentifier>{});
    for (const auto& [identifier, value] : universalBackupPropertyStore_) list << identifier;
    return list;
}

// The backup store wins over a reported value. The result is invalid when the identifier has no
// camera code or the camera has not reported it yet.
QVariant FujiCamera::valueForProperty(TWLPropertyIdentifier identifier) const {
    if (const auto it = universalBackupPropertyStore_.find(identifier); it != universalBackupPropertyStore_.end()) return it->second;
    const auto code = fujiPropertyCodeFor(identifier);
    if (!code) return {};
    const auto it = propertyStore_.find(*code);
    return it == propertyStore_.end() ? QVariant() : it->second.universalValue();
}

QString FujiCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    const QVariant value = valueForProperty(identifier);
    return value.isValid() ? localizedDisplayValueForValue(value, identifier) : QString();
}

QString FujiCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    return FujiLocalization::localizedDisplayValue(value, identifier).value_or(QString());
}

// An absent list and a stored empty list look the same to the caller.
QVariantList FujiCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    const auto it = universalSettableValueStore_.find(identifier);
    return it == universalSettableValueStore_.end() ? QVariantList() : it->second;
}

std::shared_ptr<TWLPropertyProxy> FujiCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    // A reference into the map: the slot is created empty on the first call and filled below, so
    // later calls for the identifier return the same proxy.
    auto& proxy = propertyProxyStore_[identifier];
    if (!proxy) proxy = TWLLegacyPropertyProxy::create(identifier, shared_from_this(), TWLLegacyPropertyProxy::FirstText::ofProperty);
    return proxy;
}

QString FujiCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    return FujiLocalization::localizedPropertyName(identifier).value_or(QString());
}

void FujiCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion) {
    setValue(value, identifier, std::move(completion), nullptr);
}

// Shutter speed, aperture and exposure compensation cannot be written directly and are queued as
// nudges; other properties are written with SetDevicePropValue. Nothing is stored here: the new
// value appears when the camera reports it.
void FujiCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion,
                          const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : mainQueue();
    auto fail = [&](TWLErrorCode code) { deliverError(queue, completion, failure(code)); };
    if (identifier == TWLPropertyIdentifier::ShutterSpeed || identifier == TWLPropertyIdentifier::Aperture ||
        identifier == TWLPropertyIdentifier::ExposureCompensation) {
        // A value of another type gives a null target, which then fails each cast below and is
        // refused with NotAvailable.
        const auto target = value.metaType() == QMetaType::fromType<ExposureValue>() ? value.value<ExposureValue>() : nullptr;
        const bool rightKind = identifier == TWLPropertyIdentifier::ShutterSpeed
                                   ? bool(std::dynamic_pointer_cast<Exvara::TWLShutterSpeedValue>(target))
                               : identifier == TWLPropertyIdentifier::Aperture
                                   ? bool(std::dynamic_pointer_cast<Exvara::TWLApertureValue>(target))
                                   : bool(std::dynamic_pointer_cast<Exvara::TWLExposureCompensationValue>(target));
        if (!rightKind) return fail(TWLErrorCode::NotAvailable);
        // The nudge operations follow the order of the identifiers, so raw value 2 gives the
        // operation one above NudgeShutterSpeed. runExposureChange turns this back into the
        // identifier.
        const quint16 operation = rawValue(FujiPTPOperationCode::NudgeShutterSpeed) + quint16(rawValue(identifier) - 1);
        // The order is inverted for shutter speed and aperture, not for exposure compensation.
        return setExposureProperty(target, operation, identifier != TWLPropertyIdentifier::ExposureCompensation, completion, queue);
    }
    const auto code = fujiPropertyCodeFor(identifier);
    // The stored value does the encoding, so a property the camera has not yet reported cannot be
    // set, even if it has a code.
    const auto stored = code ? propertyStore_.find(*code) : propertyStore_.end();
    const auto bytes = stored != propertyStore_.end() ? stored->second.rawValue(value) : std::nullopt;
    if (!bytes) return fail(TWLErrorCode::NotAvailable);
    device_->sendPTPMessage(
        TWLPTPMessage(TWLPTPMessage::typeCommand, FujiPTP::SetDevicePropValue, QList<quint32>{*code}, *bytes), nullptr, queue,
        [completion](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
            if (completion) completion(commandResult(error, response));
        });
}

// The block is not called with the present value on registration; it first runs at the next
// notification. Several observers may share one identifier.
QString FujiCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    const QString t = token();
    propertyObservers_[identifier].append({t, std::move(block)});
    return t;
}

// An unknown token or identifier does nothing.
void FujiCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& t) {
    if (auto it = propertyObservers_.find(identifier); it != propertyObservers_.end())
        it->second.removeIf([&](const auto& entry) { return entry.first == t; });
}

QString FujiCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    const QString t = token();
    settableValueObservers_[identifier].append({t, std::move(block)});
    return t;
}

void FujiCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& t) {
    if (auto it = settableValueObservers_.find(identifier); it != settableValueObservers_.end())
        it->second.removeIf([&](const auto& entry) { return entry.first == t; });
}

QByteArray FujiCamera::generateDiagnosticsReport() {
    // Covers both a missing service and an empty field.
    const auto known = [](const QString& text) { return text.isEmpty() ? QStringLiteral("Unknown") : text; };
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    QStringList lines;
    lines << QStringLiteral("Camera: %1 %2").arg(known(fujiService_ ? fujiService_->manufacturer() : QString()),
                                                 known(fujiService_ ? fujiService_->model() : QString()))
          << QStringLiteral("Camera Version: ") + known(fujiService_ ? fujiService_->version() : QString())
          << QStringLiteral("Camera UID: ") + known(fujiService_ ? fujiService_->serialNumber() : QString())
          << QStringLiteral("Core Build Number: 1") << QStringLiteral("Core Short Version: ") + shortVersion
          << QStringLiteral("Core Verbose Version: TarnwellCore-") + shortVersion
          << QStringLiteral("Date Generated: ") + platform::Clock::shared().currentDate().toString(Qt::ISODate) << QString()
          << QStringLiteral("-- Properties --") << QString();
    for (const auto& [code, value] : propertyStore_)
        lines << QStringLiteral("0x%1: %2").arg(code, 2, 16, QLatin1Char(' ')).arg(value.value());
    lines << QString() << QStringLiteral("-- Reported Universal Valid Values --") << QString();
    for (const auto& [identifier, values] : universalSettableValueStore_) {
        const QString name = localizedDisplayNameForProperty(identifier);
        QStringList texts;
        // Quoted descriptions are used when the whole list consists of exposure values. One entry
        // of another kind switches the list to plain strings.
        bool allValues = true;
        for (const QVariant& v : values) {
            const auto e = v.metaType() == QMetaType::fromType<ExposureValue>() ? v.value<ExposureValue>() : nullptr;
            if (!e) {
                allValues = false;
                break;
            }
            texts << QLatin1Char('"') + e->succinctDescription() + QLatin1Char('"');
        }
        if (!allValues) {
            // Drops the descriptions gathered before the odd entry was met, which would otherwise
            // be listed twice.
            texts.clear();
            for (const QVariant& v : values) texts << v.toString();
        }
        // A property without a localized name is listed by its raw number.
        lines << (name.isEmpty() ? QString::number(rawValue(identifier)) : name) + QStringLiteral(": [") +
                     texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// ---- Capabilities

std::optional<platform::Error> FujiCamera::deviceDidReceiveCapabilitiesPayload(FujiPTPIPDevice&, const QByteArray& payload) {
    // A payload that cannot be read is not reported as an error; the parts that do not fit are
    // skipped.
    applyCapabilitiesPayload(payload);
    return std::nullopt;
}

// Walks a four-byte record count and then the records, all little-endian. A record starts with its
// four-byte length, which includes those four bytes, followed by a two-byte code and a two-byte
// type. The count is just an upper limit: the walk also ends when the data does.
void FujiCamera::applyCapabilitiesPayload(const QByteArray& payload) {
    // Too short for the count. Returning here also skips the removals at the end, so the lists
    // stay as they were.
    if (payload.size() < 4) return;
    DataReader reader(payload);
    const quint32 count = reader.readFourByteLittleEndianInt<quint32>();
    // 64 bits wide, so that adding a 32-bit length from the payload cannot overflow it.
    qint64 start = 4;
    bool sawShutter = false, sawAperture = false;
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    const QString model = fujiService_ ? fujiService_->model() : QString();
    for (quint32 i = 0; i < count; ++i) {
        if (payload.size() - start < 4) break;
        reader.setOffset(start);
        const quint32 length = reader.readFourByteLittleEndianInt<quint32>();
        // A record that does not move the walk on ends it.
        if (length == 0) break;
        // A length that reaches past the payload moves start beyond the end, and the check at the
        // top of the loop then stops the walk.
        if (length < 4 || qint64(length) > payload.size() - start) {
            start += length;
            continue;
        }
        const QByteArray record = payload.mid(start, length);
        start += length;
        // Too short to hold the length, the code and the type.
        if (record.size() < 8) continue;
        DataReader r(record);
        r.setOffset(4);
        const quint16 code = r.readTwoByteLittleEndianInt<quint16>();
        const quint16 type = r.readTwoByteLittleEndianInt<quint16>();
        TWL_LOG_DEBUG(QStringLiteral("Capability 0x%1 of type %2").arg(code, 2, 16, QLatin1Char(' ')).arg(type));
        // The count and the values of an enumeration, each `width` bytes from `at`.
        auto enumeration = [&record](int countAt, int width) -> std::optional<QList<quint32>> {
            DataReader e(record);
            e.setOffset(countAt);
            if (record.size() < countAt + 2) return std::nullopt;
            const quint16 items = e.readTwoByteLittleEndianInt<quint16>();
            // The items must fit entirely: with the count at 18 and a width of 4, three items need
            // 20 + 12 = 32 bytes. A short record gives no list and the caller leaves the old one;
            // a count of zero gives an empty list, which is stored.
            if (record.size() < countAt + 2 + qint64(items) * width) return std::nullopt;
            QList<quint32> values;
            for (quint16 k = 0; k < items; ++k)
                values << (width == 4 ? e.readFourByteLittleEndianInt<quint32>() : e.readTwoByteLittleEndianInt<quint16>());
            return values;
        };
        if (code == rawValue(FujiPTPPropertyCode::ISO)) {
            const auto values = enumeration(18, 4);
            if (!values) continue;
            QVariantList list;
            for (quint32 v : *values) {
                // The lower half is the number and the upper half tells its kind: a lower half of
                // 0x1900 is 6400, which is a cap if the automatic flag is set and a plain or
                // emulated ISO otherwise.
                const quint16 number = quint16(v & 0xFFFF), flags = quint16(v >> 16);
                ExposureValue iso;
                if (flags == FujiInterop::emulatedISOFlag) iso = FujiEmulatedISOValue::initWithNumericISOValue(number);
                else if (flags == FujiInterop::automaticISOFlag) iso = FujiAutoISOValue::initWithCap(number);
                else iso = Exvara::TWLISOValue::initWithNumericISOValue(number);
                if (iso) list << exposure(iso);
            }
            setSettableValues(list, TWLPropertyIdentifier::ISOSpeed);
        } else if (code == rawValue(FujiPTPPropertyCode::FocusPoint)) {
            // Byte 23 is the last one read below.
            if (record.size() < 24) continue;
            // Read as unsigned, since a plain char may be signed and would turn 200 into -56.
            const auto b = reinterpret_cast<const uchar*>(record.constData());
            const FujiAFAspect aspect{b[16], b[15]};
            const FujiAFMaxAreas areas{b[23], b[22]};
            mainQueue()->async([weak, aspect, areas] {
                if (auto self = weak.lock()) self->setAFGeometry(aspect, areas);
            });
        } else if (code == rawValue(FujiPTPPropertyCode::FilmSimulation) || code == FujiPTP::WhiteBalance) {
            const auto values = enumeration(14, 2);
            if (!values) continue;
            const auto& table = code == FujiPTP::WhiteBalance ? whiteBalances : filmSimulationTones;
            QVariantList list;
            // Codes the table does not know are dropped without an error, so the list can be
            // shorter than the camera's.
            for (quint32 v : *values)
                if (const auto it = table.find(quint16(v)); it != table.end()) list << QVariant(it->second);
            setSettableValues(list, code == FujiPTP::WhiteBalance ? TWLPropertyIdentifier::WhiteBalance : TWLPropertyIdentifier::ColorTone);
        } else if (code == FujiPTP::ExposureBiasCompensation) {
            const auto values = enumeration(14, 2);
            if (!values) continue;
            QVariantList list;
            QList<ExposureValue> seen;
            for (quint32 v : *values) {
                // Thousandths of a stop, signed: 0xFC18 is -1000 and so -1 stop. Without the cast
                // to qint16 it would read as 64.536 stops.
                const auto stops = Exvara::TWLExposureStops::stopsFromDecimalValue(qint16(quint16(v)) / 1000.0);
                const ExposureValue ec = Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(stops);
                // The first value that cannot be made or repeats an earlier one ends the list
                // rather than being skipped: 0, 1000, 0, 2000 gives 0 and +1. Values are compared
                // after conversion, not by their raw numbers.
                if (!ec || std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s->isEqual(*ec); })) break;
                seen << ec;
                list << exposure(ec);
            }
            setSettableValues(list, TWLPropertyIdentifier::ExposureCompensation);
        } else if (code == rawValue(FujiPTPPropertyCode::ShutterSpeed)) {
            // Set before the list is built, so that the record's presence alone keeps the old list
            // from being removed at the end.
            sawShutter = true;
            // The speeds are not read from the record. They are calculated in thirds of a stop
            // from 30 s to 1/4000 s, or to 1/8000 s when the model name contains one of these
            // strings. Without a service the name is empty and 1/4000 s applies.
            const bool fast = model.contains(QLatin1String("X-T2")) || model.contains(QLatin1String("X-T3")) ||
                              model.contains(QLatin1String("X-T4"));
            const auto fastest = Exvara::TWLShutterSpeedValue::initWithApproximateDuration(fast ? 1.0 / 8000 : 1.0 / 4000);
            const auto slowest = Exvara::TWLShutterSpeedValue::initWithApproximateDuration(30.0);
            if (!fastest || !slowest) continue;
            QList<ExposureValue> speeds;
            for (const auto& stops : Exvara::TWLExposureStops::stopsBetween(
                     fastest->stopsFromASecond(), slowest->stopsFromASecond(),
                     Exvara::TWLExposureStops::OneThird | Exvara::TWLExposureStops::TwoThirds))
                if (ExposureValue v = Exvara::TWLShutterSpeedValue::initWithStopsFromASecond(stops)) speeds << v;
            // Descending by compare, the same order the aperture sweep gives its list.
            std::sort(speeds.begin(), speeds.end(), [](const auto& a, const auto& b) {
                return a->compare(*b) == Exvara::TWLComparisonResult::OrderedDescending;
            });
            QVariantList list;
            for (const auto& v : speeds) list << exposure(v);
            setSettableValues(list, TWLPropertyIdentifier::ShutterSpeed);
        } else if (code == FujiPTP::FNumber) {
            // The record's values are not used: its presence just keeps the list that
            // updateAvailableApertureValues has stored.
            sawAperture = true;
        }
    }
    // No record means the property cannot be set now. Its list is emptied, and
    // applyPropertyChanges then shows the camera's own choice in the auto-exposure result.
    if (!sawShutter) removeSettableValues(TWLPropertyIdentifier::ShutterSpeed);
    if (!sawAperture) removeSettableValues(TWLPropertyIdentifier::Aperture);
}

}  // namespace TarnwellCore
