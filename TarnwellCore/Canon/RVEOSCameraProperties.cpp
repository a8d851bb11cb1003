// The EOS camera's clock, per-identifier property calls and storages.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/RVEOSPropertyProxy.h"
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"

#include <QTimeZone>
#include <QUuid>
#include <QtEndian>

namespace TarnwellCore {

namespace {
// Sets the camera's clock, keeps its list of storages, and reads, describes and writes its
// properties by identifier. Commands reach the camera through ptpDevice_, and callbacks that need
// the camera object again hold it weakly. Property reads come from stores in memory without asking
// the camera. Apart from the live view zoom level, a property write turns the identifier into an
// EOS code and the value into raw bytes before it sends them. Observers are only registered and
// removed here, under the raw identifier and a token.
constexpr const char* sourceName = "RVEOSCamera";
constexpr quint16 parameterNotSupported = 0x2006;

platform::Error canonError(quint16 code) {
    return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon);
}
platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
QString newToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
}  // namespace

// ---- Clock

int RVEOSCamera::canonTimeZoneIndexForOffsetMinutes(int minutes) {
    // Keys are minutes east of UTC without daylight saving. The index falls from 32 to 1 as the
    // offset rises, until 780 breaks the run with 33, so it has to be looked up. For example 60
    // gives 19, and an unlisted offset such as -570 gives -1.
    static const QHash<int, int> table = {
        {-600, 32}, {-540, 31}, {-480, 30}, {-420, 29}, {-360, 28}, {-300, 27}, {-270, 26}, {-240, 25}, {-210, 24},
        {-180, 23}, {-120, 22}, {-60, 21},  {0, 20},    {60, 19},   {120, 18},  {180, 17},  {210, 16},  {240, 15},
        {270, 14},  {300, 13},  {330, 12},  {345, 11},  {360, 10},  {390, 9},   {420, 8},   {480, 7},   {540, 6},
        {570, 5},   {600, 4},   {660, 3},   {720, 2},   {765, 1},   {780, 33}};
    return table.value(minutes, -1);
}

// The list order is the order in which writeClockStep sends the writes: daylight flag, zone, then
// time. New York in summer has -14400 seconds in total and 3600 of daylight saving, so the
// standard offset is -18000 seconds or -300 minutes, giving index 27 and a flag of 1.
QList<std::pair<quint32, QByteArray>> RVEOSCamera::clockWrites(const QDateTime& date, const QTimeZone& zone) {
    const bool dst = zone.isDaylightTime(date);
    // The table knows standard offsets only. Looking up the full offset would pick a neighbouring
    // zone in summer, so the daylight part travels in its own flag.
    const int standardSeconds = zone.offsetFromUtc(date) - zone.daylightTimeOffset(date);
    const int minutes = standardSeconds / 60;
    const int index = canonTimeZoneIndexForOffsetMinutes(minutes);
    // An unknown offset does not stop the update: the writes still go out, with the real minutes
    // beside the -1.
    if (index < 0)
        TWLLog::log(TWLLogFlag::Warning, sourceName,
                    QStringLiteral("Couldn't find Canon index for offset %1, using -1").arg(minutes));
    // Casting through qint32 keeps the bits of negative numbers, so -1 goes out as 0xFFFFFFFF and
    // -300 as 0xFFFFFED4. The time is counted in UTC seconds, so the zone does not shift it.
    return {{0xD17E, DataWriter().writeU32(dst ? 1 : 0).take()},
            {0xD17D, DataWriter().writeU32(12).writeU32(quint32(qint32(index))).writeU32(quint32(qint32(minutes))).take()},
            {0xD17C, DataWriter().writeU32(quint32(date.toSecsSinceEpoch())).take()}};
}

void RVEOSCamera::updateClockTo(const QDateTime& date, TWLErrorCompletion completion) {
    if (!ptpDevice_ || !ptpDevice_->connected())
        return deliverError(platform::DispatchQueue::main(), completion, error(TWLErrorCode::NotAvailable));
    writeClockStep(clockWrites(date, QTimeZone::systemTimeZone()), 0, std::move(completion));
}

// Sends one write per call and starts the next from the reply, so the writes do not overlap. With
// three entries the index runs 0, 1, 2, and the call with 3 reports success. The first failure
// ends the chain, and the writes already accepted are not undone here.
void RVEOSCamera::writeClockStep(const QList<std::pair<quint32, QByteArray>>& writes, int index,
                                 TWLErrorCompletion completion) {
    if (index == writes.size()) return completion(std::nullopt);
    if (!ptpDevice_) return completion(error(TWLErrorCode::NotConnected));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    ptpDevice_->setEOSProperty(
        writes[index].first, writes[index].second,
        [weak, writes, index, completion](const std::optional<platform::Error>& e, quint16 code) {
            if (e) return completion(e);
            if (code != 0x2001) return completion(canonError(code));
            if (auto self = weak.lock()) self->writeClockStep(writes, index + 1, completion);
        },
        platform::DispatchQueue::main());
}

// Runs the whole clock update again, from the first write, after clockBusyRetryDelay when the
// camera is busy. Starting with attemptsSoFar at 0 gives the first try plus at most
// clockBusyRetries more. Other errors, and the busy error of the last try, go to the completion
// unchanged.
void RVEOSCamera::updateClockAllowingBusyTo(const QDateTime& date, int attemptsSoFar, TWLErrorCompletion completion) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    updateClockTo(date, [weak, date, attemptsSoFar, completion](const std::optional<platform::Error>& e) {
        if (e && e->domain == TWLError::domain() && e->code == rawValue(TWLErrorCode::DeviceBusy) &&
            attemptsSoFar < clockBusyRetries) {
            // The message counts tries from 1 and names the coming one: after the first try fails,
            // attemptsSoFar is 0 and it says attempt 2.
            TWLLog::log(TWLLogFlag::Warning, sourceName,
                        QStringLiteral("Camera busy while setting the clock, trying again (attempt %1)").arg(attemptsSoFar + 2));
            platform::DispatchQueue::main()->asyncAfter(clockBusyRetryDelay, [weak, date, attemptsSoFar, completion] {
                if (auto self = weak.lock()) self->updateClockAllowingBusyTo(date, attemptsSoFar + 1, completion);
            });
            return;
        }
        completion(e);
    });
}

// ---- Storages

QList<std::shared_ptr<TWLFileStorage>> RVEOSCamera::storageDevices() const {
    QList<std::shared_ptr<TWLFileStorage>> list;
    if (service_->isLegacyPowerShot()) {
        if (legacyPowerShotStorage_) list.append(legacyPowerShotStorage_);
        return list;
    }
    for (const auto& storage : storageStore_) list.append(storage);
    return list;
}

// Reads the storage ids, drops storages that are no longer listed, then asks for the details of
// each id and reports once all have answered. The command group stays open over the whole run, so
// every way out after it begins must go through close, which ends it before calling done.
void RVEOSCamera::updateStorages(TWLErrorCompletion completion) {
    auto done = [completion](const std::optional<platform::Error>& e) {
        if (completion) completion(e);
    };
    if (service_->isLegacyPowerShot()) return deliverError(platform::DispatchQueue::main(), done, error(TWLErrorCode::NotAvailable));
    auto device = ptpDevice_;
    if (!device) return deliverError(platform::DispatchQueue::main(), done, error(TWLErrorCode::NotConnected));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    device->beginCommandGroup([weak, device, done] {
        device->sendPTPCommand(0x9101, std::nullopt, platform::DispatchQueue::main(),
                               [weak, device, done](const std::optional<platform::Error>& e,
                                                    const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            auto close = [device, done](const std::optional<platform::Error>& result) {
                device->endCommandGroup();
                done(result);
            };
            if (!self) return close(error(TWLErrorCode::NotConnected));
            if (e) return close(e);
            if (!response || response->responseCode() != 0x2001)
                return close(canonError(response ? response->responseCode() : 0x2002));
            const QByteArray data = response->dataPhase().value_or(QByteArray());
            // The data starts with a 32-bit little-endian count, followed by four bytes per id.
            // Data too short for the count gives no ids.
            const quint32 count = data.size() >= 4 ? qFromLittleEndian<quint32>(data.constData()) : 0;
            QList<quint32> ids;
            // Only the ids the data holds are read, whatever the count says.
            for (quint64 i = 0; i < count && 4 + 4 * (i + 1) <= quint64(data.size()); ++i) {
                // With a count of 5 but 12 bytes of data, two ids are read: they end at bytes 8
                // and 12, and a third would end at 16. The 64-bit index keeps the sum from
                // wrapping for a huge count.
                const quint32 id = qFromLittleEndian<quint32>(data.constData() + 4 + 4 * i);
                // An id whose low 16 bits are zero is left out: 0x00010001 is kept, 0x00010000 is
                // not.
                if (id & 0xFFFF) ids.append(id);
            }
            if (ids.isEmpty()) return close(std::nullopt);
            self->willChangeValue(QLatin1String(StorageDevicesKey));
            // Erasing returns the next position, so the loop moves on in both branches without
            // touching a removed entry.
            for (auto it = self->storageStore_.begin(); it != self->storageStore_.end();)
                it = ids.contains(it.key()) ? std::next(it) : self->storageStore_.erase(it);
            self->didChangeValue(QLatin1String(StorageDevicesKey));
            struct Pending {
                int remaining;
                std::optional<platform::Error> error;
            };
            // The count is set in full before the first request, because createStorageInstance
            // calls back at once when there is no device. Counting up inside the loop could reach
            // zero early and end the group more than once.
            auto pending = std::make_shared<Pending>(Pending{int(ids.size()), std::nullopt});
            for (quint32 id : ids) {
                TWLStorageSlot slot = TWLStorageSlot::Unknown;
                // Slots are told apart only when there are exactly two ids, by the upper half:
                // 0x00010001 is Slot1 and 0x00020001 is Slot2. A single storage stays Unknown.
                if (ids.size() == 2) slot = (id >> 16) == 1 ? TWLStorageSlot::Slot1 : (id >> 16) == 2 ? TWLStorageSlot::Slot2 : slot;
                self->createStorageInstance(id, slot, [weak, id, pending, close](std::optional<platform::Error> e,
                                                                                  std::shared_ptr<RVEOSFileStorage> storage) {
                    auto s = weak.lock();
                    // One failed storage does not stop the others; the last error seen is the one
                    // reported.
                    if (e) pending->error = e;
                    if (s && storage) {
                        // A known storage is refreshed in place, so code that already holds the
                        // object sees the new details.
                        if (auto existing = s->storageStore_.value(id))
                            existing->updateFromStorage(*storage);
                        else
                            s->storageStore_.insert(id, storage);
                    }
                    if (--pending->remaining > 0) return;
                    // This notice follows the last reply and covers the storages added or
                    // refreshed; the earlier pair covered the removals only.
                    if (s) {
                        s->willChangeValue(QLatin1String(StorageDevicesKey));
                        s->didChangeValue(QLatin1String(StorageDevicesKey));
                    }
                    // Runs even when the camera object is gone, since the device still has its
                    // command group open.
                    close(pending->error);
                });
            }
        });
    });
}

// Asks for one storage by id and builds the object from the reply's data phase. On failure the
// callback gets an error and a null storage. Without a device it runs before this method returns.
void RVEOSCamera::createStorageInstance(quint32 storageId, TWLStorageSlot slot,
                                        std::function<void(std::optional<platform::Error>, std::shared_ptr<RVEOSFileStorage>)> callback) {
    if (!ptpDevice_) return callback(error(TWLErrorCode::NotConnected), nullptr);
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    ptpDevice_->sendPTPCommand(0x9102, DataWriter().writeU32(storageId).take(), platform::DispatchQueue::main(),
                               [weak, storageId, slot, callback](const std::optional<platform::Error>& e,
                                                                 const std::optional<TWLPTPMessage>& response) {
        if (e) return callback(e, nullptr);
        if (!response || response->responseCode() != 0x2001)
            return callback(canonError(response ? response->responseCode() : 0x2002), nullptr);
        auto self = weak.lock();
        if (!self) return callback(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected), nullptr);
        // The storage gets only a weak pointer to the camera: storageStore_ owns the storage, and
        // a strong pointer back would keep both alive.
        callback(std::nullopt, RVEOSFileStorage::create(response->dataPhase().value_or(QByteArray()), storageId, slot,
                                                        std::weak_ptr<TWLCamera>(self), self->filesystemOperationQueue_));
    });
}

// Needs a connected device whose info lists operation 0x911A; otherwise the answer is
// NotAvailable. A reply counts as a failure only when it carries a code other than 0x2001.
void RVEOSCamera::updateCameraPCHDDStorageCapacity(TWLErrorCompletion completion) {
    auto info = std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInfo());
    if (!info || !info->supportsOperation(0x911A) || !ptpDevice_)
        return deliverError(platform::DispatchQueue::main(), completion, error(TWLErrorCode::NotAvailable));
    ptpDevice_->sendPTPCommand(0x911A, DataWriter().writeU32(17000000).writeU32(4096).writeU32(1).take(),
                               platform::DispatchQueue::main(),
                               [completion](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& r) {
                                   if (e) return completion(e);
                                   completion(r && r->responseCode() != 0x2001 ? std::optional(canonError(r->responseCode()))
                                                                              : std::nullopt);
                               });
}

// ---- Property calls

quint32 RVEOSCamera::eosCodeForIdentifier(uint64_t identifier) const {
    return RVEOSPropertyValues::eosPropertyCodeFromIdentifier(identifier, knownPTPPropertyCodes_.values());
}

QList<TWLPropertyIdentifier> RVEOSCamera::knownProperties() const {
    QList<TWLPropertyIdentifier> keys;
    for (auto it = propertyStore_.begin(); it != propertyStore_.end(); ++it)
        keys.append(static_cast<TWLPropertyIdentifier>(it.key()));
    return keys;
}

// On a camera that records video, each of four exposure properties also brings in its video twin.
// If ISOSpeed is known and VideoISOSpeed is not, the latter is appended; if both are known,
// nothing is added, so no twin appears twice.
QList<TWLPropertyIdentifier> RVEOSCamera::knownPropertyIdentifiers() const {
    QList<TWLPropertyIdentifier> known = knownProperties();
    if (!cameraSupportsVideoRecording()) return known;
    const std::pair<TWLPropertyIdentifier, TWLPropertyIdentifier> twins[] = {
        {TWLPropertyIdentifier::Aperture, TWLPropertyIdentifier::VideoAperture},
        {TWLPropertyIdentifier::ISOSpeed, TWLPropertyIdentifier::VideoISOSpeed},
        {TWLPropertyIdentifier::ShutterSpeed, TWLPropertyIdentifier::VideoShutterSpeed},
        {TWLPropertyIdentifier::ExposureCompensation, TWLPropertyIdentifier::VideoExposureCompensation}};
    for (const auto& [still, video] : twins)
        if (known.contains(still) && !known.contains(video)) known.append(video);
    return known;
}

TWLCameraPropertyPtr RVEOSCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper_->propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> RVEOSCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper_->populatedPropertiesInCategory(category);
}

QVariant RVEOSCamera::valueForProperty(TWLPropertyIdentifier identifier) const {
    return propertyStore_.value(rawValue(identifier));
}

QVariantList RVEOSCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    const QVariantList stored = settableValuesStore_.value(rawValue(identifier));
    if (identifier != TWLPropertyIdentifier::ImageDestination || stored.size() <= 3) return stored;
    const qint64 v = valueForProperty(identifier).toLongLong();
    // Bit 1 is used only when the current value has it without bit 2; in every other case, 0
    // included, bit 2 is used. With 1, 2, 5, 6 and 8 stored, a current value of 1 leaves 1, 5 and
    // 8, while 2 or 3 leaves 2, 6 and 8.
    const qint64 mask = (v & 1) && !(v & 2) ? 1 : 2;
    QVariantList filtered;
    for (const QVariant& entry : stored) {
        const qint64 e = entry.toLongLong();
        if ((e & mask) || e == 8) filtered.append(entry);
    }
    return filtered;
}

QString RVEOSCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    return localizedDisplayValueForValue(valueForProperty(identifier), identifier);
}

// Tries the value types that carry their own text first, where a null pointer falls through to the
// later cases. Then comes the light meter status, and last the value is turned back into Canon's
// raw form and described by its EOS code.
QString RVEOSCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
    if (value.metaType() == QMetaType::fromType<ExposurePtr>())
        if (auto v = value.value<ExposurePtr>()) return v->localizedDisplayValue();
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<TWLVideoFormatPropertyValue>>())
        if (auto v = value.value<std::shared_ptr<TWLVideoFormatPropertyValue>>()) return v->localizedDisplayValue();
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>())
        if (auto v = value.value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>()) return v->localizedDisplayValue();
    if (identifier == TWLPropertyIdentifier::LightMeterStatus) {
        // Anything but 1 or 2 shows as not in use, including a value that is no number, since it
        // converts to 0.
        const qulonglong s = value.toULongLong();
        const char* key = s == 1   ? "TWLLightMeterStatusValidReading"
                          : s == 2 ? "TWLLightMeterStatusReadingBeyondBounds"
                                   : "TWLLightMeterStatusNotInUse";
        return TWLCoreLocalizedString(QLatin1String(key), QStringLiteral("UniversalLightMeterStatuses"));
    }
    const QVariant raw = RVEOSPropertyValues::rawCanonValueForUniversalValue(value, rawValue(identifier), modelString());
    return RVEOSPropertyValues::localizedDisplayValueForRawValue(raw, eosCodeForIdentifier(rawValue(identifier)),
                                                                int(storageStore_.size()));
}

QString RVEOSCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    switch (identifier) {
    case TWLPropertyIdentifier::LightMeterStatus:
        return TWLCoreLocalizedString(QStringLiteral("TWLPropertyIdentifierLightMeterStatus"), QStringLiteral("UniversalProperties"));
    case TWLPropertyIdentifier::LightMeterReading:
        return TWLCoreLocalizedString(QStringLiteral("TWLPropertyIdentifierLightMeterReading"), QStringLiteral("UniversalProperties"));
    case TWLPropertyIdentifier::LiveViewZoomLevel:
        return TWLCoreLocalizedString(QStringLiteral("TWLPropertyIdentifierLiveViewZoomLevel"), QStringLiteral("UniversalProperties"));
    default:
        return RVEOSPropertyValues::localizedDisplayNameForProperty(eosCodeForIdentifier(rawValue(identifier)));
    }
}

// Makes the proxy on the first request and hands out the same one afterwards. The camera must
// already be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<TWLPropertyProxy> RVEOSCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    const uint64_t key = rawValue(identifier);
    if (auto proxy = proxyStore_.value(key)) return proxy;
    auto proxy = RVEOSPropertyProxy::create(identifier, eosCodeForIdentifier(key), shared_from_this());
    proxyStore_.insert(key, proxy);
    return proxy;
}

void RVEOSCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion) {
    setValue(value, identifier, false, std::move(completion), platform::DispatchQueue::main());
}

void RVEOSCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion,
                           const platform::DispatchQueuePtr& callbackQueue) {
    setValue(value, identifier, false, std::move(completion), callbackQueue);
}

// The first check that fails decides the error: command category unless forced, type of a zoom
// level, raw form of the value, then the device. A value that cannot be encoded is therefore
// refused without anything being sent. Without a callback queue, answers go to main.
void RVEOSCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, bool force,
                           TWLErrorCompletion completion, const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    if (!force && !currentCommandCategoriesContainsCategory(static_cast<TWLCameraAvailableCommandCategory>(
                      rawValue(TWLCameraAvailableCommandCategory::StillsShooting) |
                      rawValue(TWLCameraAvailableCommandCategory::VideoRecording))))
        return deliverError(queue, completion, error(TWLErrorCode::IncorrectCommandCategory));
    if (identifier == TWLPropertyIdentifier::LiveViewZoomLevel) {
        if (value.metaType() != QMetaType::fromType<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>())
            return deliverError(queue, completion, error(TWLErrorCode::InvalidInput));
        return setLiveViewZoomLevel(value, queue, std::move(completion));
    }
    const quint32 code = eosCodeForIdentifier(rawValue(identifier));
    const auto bytes = rawValueFromObjectValue(value, code);
    if (!bytes) return deliverError(queue, completion, canonError(parameterNotSupported));
    if (!ptpDevice_) return deliverError(queue, completion, error(TWLErrorCode::NotConnected));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    ptpDevice_->setEOSProperty(
        code, *bytes,
        [weak, code, queue, completion](const std::optional<platform::Error>& e, quint16 response) {
            if (e) return deliverError(queue, completion, e);
            if (response != 0x2001) return deliverError(queue, completion, canonError(response));
            // A new capture destination is followed by the capacity command. The property is
            // already set by then, so the result of that command is dropped and the caller hears
            // success, even when the camera object has gone meanwhile.
            if (code == captureDestinationCode) {
                // The capacity update answers on the main queue; the caller's queue follows.
                platform::DispatchQueue::main()->async([weak, queue, completion] {
                    auto self = weak.lock();
                    if (!self) return deliverError(queue, completion, std::nullopt);
                    self->updateCameraPCHDDStorageCapacity(
                        [queue, completion](const auto&) { deliverError(queue, completion, std::nullopt); });
                });
                return;
            }
            deliverError(queue, completion, std::nullopt);
        },
        queue);
}

namespace {
// The inner map is made with the first observer of a property. The block is only stored, so
// registering does not call it with the current value.
template <class Store, class Block>
QString addObserver(Store& store, uint64_t key, Block block) {
    const QString token = newToken();
    store[key].insert(token, std::move(block));
    return token;
}

// Uses find because store[key] would add an empty entry for a property nobody observes. An unknown
// key or token changes nothing.
template <class Store>
void removeObserver(Store& store, uint64_t key, const QString& token) {
    auto it = store.find(key);
    if (it != store.end()) it->remove(token);
}
}  // namespace

QString RVEOSCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    return addObserver(valueObserverStore_, rawValue(identifier), std::move(block));
}

void RVEOSCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(valueObserverStore_, rawValue(identifier), token);
}

QString RVEOSCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    return addObserver(validObserverStore_, rawValue(identifier), std::move(block));
}

// The two kinds of observer live in separate stores, so a token from observeChangesToProperty
// removes nothing here.
void RVEOSCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(validObserverStore_, rawValue(identifier), token);
}

}  // namespace TarnwellCore
