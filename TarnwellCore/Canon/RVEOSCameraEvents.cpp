// The EOS camera's receiving side of the event records: dispatch in batch
// order, property values and allowed values, the exposure result, the
// shutdown warning, and the wait for a property change.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"
#include "TarnwellCore/Canon/RVEOSPropertyProxy.h"
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"
#include "TarnwellCore/Canon/TWLCanonExposureValues.h"
#include "TarnwellCore/Canon/TWLCanonVideoFormatDescription.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/AssertOn.h"

#include <QtEndian>

namespace TarnwellCore {

namespace {
constexpr const char* sourceName = "RVEOSCamera";
// The three added codes stay apart because handleObjectAddedEvents is called once per code with
// all records of that code.
constexpr quint32 objectAddedLegacy = 0xC181, objectRemoved = 0xC182, objectAdded64 = 0xC1A7, objectAddedModern = 0xC1B6;

// Reads four little-endian bytes, or gives 0 when they do not all lie inside the array. Callers
// cannot tell a missing number from a real zero, so those that care check the size first.
quint32 u32At(const QByteArray& bytes, qsizetype offset) {
    return offset + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + offset) : 0;
}

// Codes whose value is one 32-bit integer.
bool isIntegerCode(quint32 code) {
    // Reading and writing share this table. A code added here is decoded as a number by
    // objectValueFromRawValue and also becomes writable through rawValueFromObjectValue.
    static constexpr quint32 codes[] = {0xD101, 0xD102, 0xD103, 0xD104, 0xD105, 0xD106, 0xD108, 0xD109,
                                        0xD111, 0xD112, 0xD11B, 0xD11C, 0xD11D, 0xD13A, 0xD1A8, 0xD1AC,
                                        0xD1B0, 0xD1B2, 0xD1B8, 0xD1BA, 0xD1BF, 0xD1C2, 0xD1D9};
    for (quint32 c : codes)
        if (c == code) return true;
    return false;
}

// Gives the byte length of one video entry. The 0 for other codes doubles as the test for "not a
// video code", so callers use the result as a condition.
qsizetype videoEntrySize(quint32 code) {
    switch (code) {
    case 0xD1CC: return TWLCanonVideoFormatDescription::movieParam3Length;
    case 0xD1CD: return TWLCanonVideoFormatDescription::movieRecordingQualityLength;
    case 0xD20D: return TWLCanonVideoFormatDescription::movieRecordingQualityExLength;
    default: return 0;
    }
}

// Order counts: the same values in another sequence are a different list.
bool listsEqual(const QVariantList& a, const QVariantList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!RVEOSPropertyProxy::valuesEqual(a[i], b[i])) return false;
    return true;
}
}  // namespace

// ---- Raw bytes and value objects

QVariant RVEOSCamera::objectValueFromRawValue(const QByteArray& raw, quint32 code) {
    // An integer code with fewer than four value bytes is decoded as raw value 0, because u32At
    // returns 0 for it.
    if (isIntegerCode(code))
        return RVEOSPropertyValues::universalValueForRawCanonValue(QVariant::fromValue<quint32>(u32At(raw, 0)),
                                                                   RVEOSPropertyValues::identifierFromPTPPropertyCodeEOS(code));
    if (videoEntrySize(code)) {
        auto format = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(raw);
        if (!format) return {};
        // QVariant remembers the exact type it was given, so the pointer is converted to the base
        // class first. Code that takes the value out must ask for that same shared_ptr type.
        return QVariant::fromValue(std::shared_ptr<TWLVideoFormatPropertyValue>(std::move(format)));
    }
    if (code == 0xD1D8) {
        // The text ends at the first zero byte. Without one, indexOf gives -1 and the whole array
        // is used.
        const qsizetype end = raw.indexOf('\0');
        return QString::fromUtf8(end < 0 ? raw : raw.left(end));
    }
    // Other codes keep their bytes unchanged. Even an empty array makes a valid QVariant, so the
    // property still gets an entry in the store.
    return raw;
}

std::optional<QByteArray> RVEOSCamera::rawValueFromObjectValue(const QVariant& value, quint32 code) const {
    if (videoEntrySize(code)) {
        const QVariant raw = RVEOSPropertyValues::rawCanonValueForUniversalValue(value, 27, modelString());
        // The type is checked because toByteArray would also convert strings and numbers, and
        // those bytes would not be a video description.
        if (raw.metaType() == QMetaType::fromType<QByteArray>()) return raw.toByteArray();
        return std::nullopt;
    }
    if (isIntegerCode(code)) {
        const QVariant raw = RVEOSPropertyValues::rawCanonValueForUniversalValue(
            value, RVEOSPropertyValues::identifierFromPTPPropertyCodeEOS(code), modelString());
        // An invalid or non-numeric result leaves ok false, so nothing is written in its place.
        // Otherwise the low 32 bits go out in little-endian order: 0x48 becomes 48 00 00 00.
        bool ok = false;
        const qlonglong n = raw.toLongLong(&ok);
        if (!ok) return std::nullopt;
        QByteArray bytes(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(quint32(n), bytes.data());
        return bytes;
    }
    // A code without a byte rule is refused rather than written as zeros.
    return std::nullopt;
}

// ---- Dispatch

void RVEOSCamera::deviceDidGetEOSEvents(RVCanonPTPDevice&, const QList<EOSPTPEvent>& events) {
    platform::assertOnMain();
    // Object additions and removals are only collected in the loop, while the other handled events
    // run at once. A batch of removal, property change, addition is therefore handled as property
    // change, addition, removal. The pointers refer into events and must not outlive this call.
    QList<const EOSPTPEvent*> added[3], removed;
    for (const EOSPTPEvent& event : events) {
        switch (event.eventCode()) {
        case objectAddedLegacy: added[0].append(&event); break;
        case objectAdded64: added[1].append(&event); break;
        case objectAddedModern: added[2].append(&event); break;
        case objectRemoved: removed.append(&event); break;
        case 0xC184:
        case 0xC185:
            handledEventLog_.append(event.eventCode());
            updateStorages(nullptr);
            break;
        case 0xC189:
            handledEventLog_.append(event.eventCode());
            handlePropertyChangeEvent(event);
            break;
        case 0xC18A:
            handledEventLog_.append(event.eventCode());
            handleAvailableListChangedEvent(event);
            break;
        case 0xC18D:
            handledEventLog_.append(event.eventCode());
            handleImminentShutdownEvent(event);
            break;
        case 0xC1A5:
            handledEventLog_.append(event.eventCode());
            handleAEResultEvent(event);
            break;
        case 0xC186: case 0xC1A9: case 0xC1B8:
            handledEventLog_.append(event.eventCode());
            handleTransferRequestEvent(event);
            break;
        case 0xC187: case 0xC1A8: case 0xC1B7:
            handledEventLog_.append(event.eventCode());
            handleObjectInfoChangeEvent(event);
            break;
        case 0xC188:
            handledEventLog_.append(event.eventCode());
            handleObjectContentChangedEvent(event);
            break;
        // Codes without a case are dropped and leave no trace in handledEventLog_.
        default:
            break;
        }
    }
    // Groups run in this fixed order, whatever order the codes had in the batch. Within a group
    // the batch order is kept.
    const quint32 addedCodes[3] = {objectAddedLegacy, objectAdded64, objectAddedModern};
    for (int i = 0; i < 3; ++i) {
        if (added[i].isEmpty()) continue;
        for (const EOSPTPEvent* event : added[i]) handledEventLog_.append(event->eventCode());
        handleObjectAddedEvents(addedCodes[i], added[i]);
    }
    if (!removed.isEmpty()) {
        for (const EOSPTPEvent* event : removed) handledEventLog_.append(event->eventCode());
        handleObjectRemovedEvents(removed);
    }
}

// ---- Property values

void RVEOSCamera::handlePropertyChangeEvent(const EOSPTPEvent& event) {
    const QByteArray payload = event.payload().value_or(QByteArray());
    if (payload.size() < 2) return;
    // The record starts with a 32-bit code, of which the low 16 bits are used, and the value
    // follows from byte 4. The bytes 01 D1 00 00 48 00 00 00 give code 0xD101 and the value bytes
    // 48 00 00 00.
    const quint32 code = u32At(payload, 0) & 0xFFFF;
    if (code == 0) return;
    // Fewer than 4 payload bytes: no value bytes (the code's own bytes are not read twice).
    const QByteArray raw = payload.size() > 4 ? payload.mid(4) : QByteArray();
    knownPTPPropertyCodes_.insert(code);
    const uint64_t key = RVEOSPropertyValues::identifierFromPTPPropertyCodeEOS(code);
    // Must be asked before the store is written, since afterwards the key would look known. The
    // categories are captured here for the same reason, to be compared with the state after the
    // update.
    const bool isNew = !propertyStore_.contains(key);
    const auto categoriesBefore = currentCommandCategories();
    // Each willChangeValue has to come before the store or flag changes, and its didChangeValue
    // after. The same conditions guard both halves, so change them together.
    if (code == movieSwitchCode) willChangeValue(QStringLiteral("cameraIsInMovieMode"));
    if (code == movieRecordingStatusCode) willChangeValue(QLatin1String(IsRecordingVideoKey));
    if (isNew) willChangeValue(QStringLiteral("knownProperties"));
    const QVariant value = objectValueFromRawValue(raw, code);
    // Taken before the insert below overwrites it, because handleMovieRecordingStatusChanged needs
    // both the old and the new status.
    const QVariant previous = propertyStore_.value(key);
    // A value that could not be decoded removes the entry, so an outdated value does not stay
    // behind.
    if (value.isValid())
        propertyStore_.insert(key, value);
    else
        propertyStore_.remove(key);
    if (isNew) {
        didChangeValue(QStringLiteral("knownProperties"));
        if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
    }
    // Only a camera with AF point selection keeps its focus points.
    if (code == focusInfoCode && supportsFunctionality(TWLCameraSupportedFunctionality::AFPointSelection))
        focusInfo_ = RVEOSFocusInfo::initWithFocusInfoValue(raw);
    if (code == movieRecordingStatusCode) {
        bool ok = false;
        // Recording means the status converts to a number and equals 4. Any other status, or none,
        // clears the flag.
        recordingVideo_ = value.toLongLong(&ok) == 4 && ok;
        didChangeValue(QLatin1String(IsRecordingVideoKey));
        handleMovieRecordingStatusChanged(previous, value);
    }
    if (code == movieSwitchCode) didChangeValue(QStringLiteral("cameraIsInMovieMode"));
    if (currentCommandCategories() != categoriesBefore) announceCategoriesIfChanged();
    // Observers run after the store, flags and categories are up to date, so they can query the
    // camera from their callback. Old and new value are not compared, so a record repeating the
    // same value notifies them too.
    notifyValueObservers(key);
    // A new capture destination also makes the settable observers fetch their values again,
    // although no new list has arrived.
    if (code == captureDestinationCode) notifySettableObservers(key);
}

void RVEOSCamera::notifyValueObservers(uint64_t key) {
    // Works on a copy of the observer table, so a callback may add or remove observers, as
    // waitForChangeToProperty does, without upsetting the loop. An observer removed during the
    // round can still be called once from the copy.
    const auto observers = valueObserverStore_.value(key);
    if (observers.isEmpty()) return;
    const auto id = static_cast<TWLPropertyIdentifier>(key);
    const QVariant value = valueForProperty(id);
    const QString text = localizedDisplayValueForProperty(id);
    for (auto it = observers.begin(); it != observers.end(); ++it) it.value()(id, value, text);
}

void RVEOSCamera::notifySettableObservers(uint64_t key) {
    const auto observers = validObserverStore_.value(key);
    if (observers.isEmpty()) return;
    const auto id = static_cast<TWLPropertyIdentifier>(key);
    // The values are asked for once and shared by all callbacks. They come from
    // validSettableValuesForProperty, not directly from the list that was just stored.
    const QVariantList values = validSettableValuesForProperty(id);
    for (auto it = observers.begin(); it != observers.end(); ++it) it.value()(id, values);
}

// ---- Allowed values

void RVEOSCamera::handleAvailableListChangedEvent(const EOSPTPEvent& event) {
    const QByteArray payload = event.payload().value_or(QByteArray());
    if (payload.size() < 12) return;
    const quint32 code = u32At(payload, 0);
    const quint64 count = u32At(payload, 8);
    // The header takes 12 bytes: the code at 0, the entry count at 8, and the entries after it. A
    // 26-byte integer record that claims 5 entries has 14 bytes left, and 14 / 4 allows 3 to be
    // read.
    const qsizetype available = payload.size() - 12;
    const uint64_t key = RVEOSPropertyValues::identifierFromPTPPropertyCodeEOS(code);
    static constexpr quint32 integerLists[] = {0xD101, 0xD102, 0xD103, 0xD104, 0xD106, 0xD109, 0xD11C, 0xD13A, 0xD1BA};
    if (std::find(std::begin(integerLists), std::end(integerLists), code) != std::end(integerLists)) {
        // Values past the end of the record are not read: the list stops there.
        const quint64 inRecord = std::min<quint64>(count, quint64(available / 4));
        QVariantList list;
        for (quint64 i = 0; i < inRecord; ++i) {
            const quint32 raw = u32At(payload, qsizetype(12 + 4 * i));
            std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue> exposure;
            switch (key) {
            case 0: exposure = TWLCanonExposureValues::initWithCanonISOValue(raw); break;
            case 1:
                // This continue acts on the for loop, not the switch, so the entry is left out and
                // the list ends up shorter than the count.
                if (raw == 0x1500) continue;
                exposure = TWLCanonExposureValues::initWithCanonShutterSpeedValue(raw);
                break;
            case 2:
                if (raw == 0x0F00) continue;
                exposure = TWLCanonExposureValues::initWithCanonApertureValue(raw);
                break;
            case 3: exposure = TWLCanonExposureValues::initWithCanonEVValue(raw); break;
            // The remaining lists take the same route as a single property value, so their entries
            // have the same form as the value in propertyStore_. The continue passes over the
            // exposure append below.
            default: {
                QByteArray bytes(4, Qt::Uninitialized);
                qToLittleEndian<quint32>(raw, bytes.data());
                const QVariant v = objectValueFromRawValue(bytes, code);
                if (v.isValid()) list.append(v);
                continue;
            }
            }
            if (exposure) list.append(QVariant::fromValue(exposure));
        }
        return finishSettableList(key, list);
    }
    if (const qsizetype entry = videoEntrySize(code)) {
        // Unlike the integer lists, a record that is too short is refused as a whole and the
        // previous list stays in force. The product is computed in 64 bits, so a huge count cannot
        // wrap round and pass the test.
        if (count * quint64(entry) > quint64(available)) {
            TWLLog::log(TWLLogFlag::Warning, sourceName, QStringLiteral("Video description payload malformed!"));
            return;
        }
        QVariantList list;
        for (quint64 i = 0; i < count; ++i)
            if (auto f = TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(
                    payload.mid(qsizetype(12 + i * quint64(entry)), entry)))
                list.append(QVariant::fromValue(std::shared_ptr<TWLVideoFormatPropertyValue>(std::move(f))));
        return finishSettableList(key, list);
    }
}

void RVEOSCamera::finishSettableList(uint64_t key, const QVariantList& list) {
    // An unchanged list causes no notification. The contains test matters for a first list that is
    // empty: it would equal the default empty list, yet it still has to be stored and announced.
    if (settableValuesStore_.contains(key) && listsEqual(settableValuesStore_.value(key), list)) return;
    settableValuesStore_.insert(key, list);
    notifySettableObservers(key);
}

// ---- Shutdown and exposure result

void RVEOSCamera::handleImminentShutdownEvent(const EOSPTPEvent&) {
    const uint64_t c = rawValue(currentCommandCategories());
    // The command is sent only while stills shooting or video recording is available and a device
    // is attached. Otherwise the warning is ignored.
    if (!(c & (rawValue(TWLCameraAvailableCommandCategory::StillsShooting) |
               rawValue(TWLCameraAvailableCommandCategory::VideoRecording))) ||
        !ptpDevice_)
        return;
    ptpDevice_->sendPTPCommand(0x911D, std::nullopt, platform::DispatchQueue::main(), nullptr);
}

void RVEOSCamera::handleAEResultEvent(const EOSPTPEvent& event) {
    // Decoding builds on the format found last time and on the previous result, so packets must be
    // handled in order. A packet that fails to decode leaves both as they were.
    const auto decoded = RVEOSAEResultPacket::decode(event.payload().value_or(QByteArray()),
                                                     RVEOSAEResultPacket::Format(aePacketFormat_), autoexposureResult_);
    if (!decoded) return;
    aePacketFormat_ = decoded->format;
    if (decoded->lightMeter) {
        const uint64_t statusKey = rawValue(TWLPropertyIdentifier::LightMeterStatus);
        const uint64_t readingKey = rawValue(TWLPropertyIdentifier::LightMeterReading);
        const QVariant reading = decoded->lightMeter->reading ? QVariant::fromValue(decoded->lightMeter->reading) : QVariant();
        const QVariant status = QVariant::fromValue<qulonglong>(decoded->lightMeter->status);
        const QVariant oldReading = propertyStore_.value(readingKey);
        // Two missing readings count as equal, a missing and a present one as different, and two
        // present ones are compared by value.
        const bool readingChanged =
            !(oldReading.isValid() == reading.isValid() && (!reading.isValid() || RVEOSPropertyProxy::valuesEqual(oldReading, reading)));
        const bool statusChanged = propertyStore_.value(statusKey) != status;
        // The set of known properties changes when the reading appears or disappears, or when a
        // status is stored for the first time. This is worked out before the store is touched, so
        // that willChangeValue can come first.
        const bool known = (readingChanged && oldReading.isValid() != reading.isValid()) ||
                           (statusChanged && !propertyStore_.contains(statusKey));
        if (known) willChangeValue(QStringLiteral("knownProperties"));
        if (readingChanged) {
            if (reading.isValid())
                propertyStore_.insert(readingKey, reading);
            else
                propertyStore_.remove(readingKey);
            // Reading observers run before the new status is stored, so one that looks up the
            // status here still sees the earlier one.
            notifyValueObservers(readingKey);
        }
        propertyStore_.insert(statusKey, status);
        notifyValueObservers(statusKey);
        if (known) {
            didChangeValue(QStringLiteral("knownProperties"));
            if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
        }
    }
    willChangeValue(QLatin1String(AutoexposureResultKey));
    // A result without any values is kept as null, so readers need to test only the pointer. The
    // next decode then starts from null as well.
    autoexposureResult_ = decoded->result->hasAnyValue() ? decoded->result : nullptr;
    didChangeValue(QLatin1String(AutoexposureResultKey));
}

// ---- Waiting for a change

void RVEOSCamera::waitForChangeToProperty(uint64_t key, double timeout, double debounceInterval,
                                          TWLErrorCompletion completion) {
    // State shared by the timers and the observer. The timer handlers hold it while it holds the
    // timers, a cycle that cleanUp breaks by resetting them.
    struct Wait {
        bool changed = false;
        bool completed = false;
        QString token;
        platform::DispatchSourceTimerPtr timeoutTimer;
        platform::DispatchSourceTimerPtr debounceTimer;
    };
    auto wait = std::make_shared<Wait>();
    // A weak pointer keeps a pending wait from holding the camera alive. If the camera goes away
    // first, the observer removal is simply skipped.
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    const auto id = static_cast<TWLPropertyIdentifier>(key);
    auto cleanUp = [wait, weak, id] {
        if (wait->timeoutTimer) wait->timeoutTimer->cancel();
        if (wait->debounceTimer) wait->debounceTimer->cancel();
        wait->timeoutTimer.reset();
        wait->debounceTimer.reset();
        if (!wait->token.isEmpty())
            if (auto self = weak.lock()) self->removePropertyObserverForProperty(id, wait->token);
        wait->token.clear();
    };
    // The timeout and the debounce timer can both end the wait, but completed lets just the first
    // one report. Cleaning up comes before the completion, so a completion that starts another
    // wait does not meet the old observer.
    auto finish = [wait, cleanUp, completion](std::optional<platform::Error> error) {
        const bool first = !wait->completed;
        wait->completed = true;
        cleanUp();
        if (first && completion) completion(error);
    };
    wait->timeoutTimer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    wait->timeoutTimer->schedule(platform::seconds(timeout));
    wait->timeoutTimer->setEventHandler([wait, finish] {
        // A change seen before the timeout counts as success even if the debounce is still
        // running. With a timeout of 5 s, a debounce of 1 s and a change at 4.5 s, the wait ends
        // at 5 s without an error.
        finish(wait->changed ? std::nullopt : std::optional(TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout)));
    });
    wait->token = observeChangesToProperty(id, [wait, finish, debounceInterval](TWLPropertyIdentifier, const QVariant&,
                                                                                 const QString&) {
        wait->changed = true;
        // With an interval of 0.01 s or less, the first notification ends the wait at once.
        if (std::abs(debounceInterval) <= 0.01) return finish(std::nullopt);
        // Each further notification restarts the quiet period. With 0.5 s and notifications at 1.0
        // s and 1.3 s, the wait ends at 1.8 s, unless the timeout comes first.
        if (wait->debounceTimer) wait->debounceTimer->cancel();
        wait->debounceTimer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
        wait->debounceTimer->schedule(platform::seconds(debounceInterval));
        wait->debounceTimer->setEventHandler([finish] { finish(std::nullopt); });
        wait->debounceTimer->resume();
    });
    // Started last, once the observer token is stored, so that a timeout finds the token and can
    // remove the observer.
    wait->timeoutTimer->resume();
}

}  // namespace TarnwellCore
