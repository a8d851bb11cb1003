// TWLNikonCamera: storages, PTP events and camera-initiated transfers.
#include "TarnwellCore/Nikon/TWLNikonCamera.h"

#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemItem.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"

#include <QSet>
#include <QUuid>

namespace TarnwellCore {

namespace {
// Turns a camera's PTP events into updates of the stored storages and property descriptions, and
// into shot preview requests for registered handlers. An event carries only one parameter, so the
// handlers first query the camera for object, storage or property data and apply the reply to the
// stores if the camera object still exists. Requests for images in SDRAM go through a queue that
// hands out one at a time, and the next leaves only after the current one is reported complete.
// Other requests go straight to the handlers. Callbacks hold the camera weakly, so a late reply
// does not keep it alive.
constexpr quint16 responseOK = 0x2001;
constexpr quint16 vendorStorageIdsOperation = 0x9209;
constexpr quint16 getStorageIdsOperation = 0x1004;
constexpr quint16 getStorageInfoOperation = 0x1005;
constexpr quint16 getObjectInfoOperation = 0x1008;
constexpr int maximumStorageCount = 10;

platform::Error cameraError(quint16 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Nikon); }
// Reads four bytes as a little-endian number, so 01 00 01 00 gives 0x00010001. There is no length
// check here; the caller must make sure that at + 3 lies inside the data.
quint32 u32At(QByteArrayView d, qsizetype at) {
    // The cast through quint8 keeps a byte of 0x80 or more from being sign-extended into the
    // higher bytes where char is signed.
    return quint32(quint8(d[at])) | (quint32(quint8(d[at + 1])) << 8) | (quint32(quint8(d[at + 2])) << 16) |
           (quint32(quint8(d[at + 3])) << 24);
}
}  // namespace

// ---- Storages

QList<std::shared_ptr<TWLFileStorage>> TWLNikonCamera::storageDevices() const {
    QList<std::shared_ptr<TWLNikonFileStorage>> sorted;
    for (const auto& [id, storage] : storageStore_) sorted.append(storage);
    // The sort is stable, so storages with the same display name stay in the order in which the
    // store yields them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->displayName() < b->displayName(); });
    return QList<std::shared_ptr<TWLFileStorage>>(sorted.begin(), sorted.end());
}

// Returns null for an ID that is not in the store; callers in this file check for that before
// using the result.
std::shared_ptr<TWLNikonFileStorage> TWLNikonCamera::storageForStorageId(quint32 storageId) const {
    const auto it = storageStore_.find(storageId);
    return it == storageStore_.end() ? nullptr : it->second;
}

// Synchronises storageStore_ with the IDs the camera reports: storages that are gone are erased,
// known ones are updated in place and new ones are inserted. The ID query and the info queries
// that follow it run inside one device command group. The completion may be null, and it can run
// before this method returns when no command has to be sent.
void TWLNikonCamera::updateStorages(TWLErrorCompletion completion) {
    auto finish = [completion](std::optional<platform::Error> error) {
        if (completion) completion(error);
    };
    // With long-poll access no storage query is sent, and the caller is told of success at once.
    if (storageIsAccessedViaLongPoll()) return finish(std::nullopt);
    const auto info = device_->deviceInfo();
    quint16 operation = 0;
    // The vendor operation wins when the device lists both; the standard one is the fallback.
    if (info && info->supportsOperation(vendorStorageIdsOperation)) operation = vendorStorageIdsOperation;
    else if (info && info->supportsOperation(getStorageIdsOperation)) operation = getStorageIdsOperation;
    else return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    const auto device = device_;
    device->beginCommandGroup([weak, device, operation, finish] {
        // The group must be closed even though there is no camera left to update, or it would stay
        // open on the device.
        if (!weak.lock()) return device->endCommandGroup();
        device->sendPTPCommand(operation, std::nullopt, [weak, device, finish](const std::optional<platform::Error>& error,
                                                                              const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            // Replies leave through this helper, which closes the command group before the
            // caller's completion runs. A new early return in this callback has to use it too.
            auto end = [device, finish](std::optional<platform::Error> e) {
                device->endCommandGroup();
                finish(e);
            };
            if (!self) return end(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected));
            if (error) return end(error);
            if (!response || response->responseCode() != responseOK)
                return end(response ? cameraError(response->responseCode()) : TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
            const QByteArray data = response->dataPhase().value_or(QByteArray());
            // The count field takes four bytes, so shorter data cannot be read by u32At.
            if (data.size() <= 3) return end(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
            const quint32 count = u32At(data, 0);
            // A count of zero or above ten ends the update without an error and leaves the store
            // as it was.
            if (count == 0 || count > maximumStorageCount) return end(std::nullopt);
            QList<quint32> ids;
            // The bound stops the loop when the data is shorter than the count promises. With a
            // count of 3 and 12 bytes, entries 0 and 1 end at bytes 8 and 12 and are read, while
            // entry 2 would need 16 and is not.
            for (quint32 i = 0; i < count && 4 + 4 * qsizetype(i) + 4 <= data.size(); ++i) {
                const quint32 id = u32At(data, 4 + 4 * qsizetype(i));
                // IDs whose low 16 bits are zero are dropped: 0x00010001 is kept, 0x00010000 is
                // not.
                if ((id & 0xFFFF) != 0) ids.append(id);
            }
            // Erasing returns the next valid iterator, so the loop must not advance a second time
            // after an erase.
            for (auto it = self->storageStore_.begin(); it != self->storageStore_.end();)
                it = ids.contains(it->first) ? std::next(it) : self->storageStore_.erase(it);
            if (ids.isEmpty()) return end(std::nullopt);
            // Opens the change notification that the last storage reply closes with
            // didChangeValue. The two calls must stay paired, so the return for an empty list
            // comes before this one.
            self->willChangeValue(StorageDevicesKey);
            // Shared by the callbacks below to tell which reply is the last; the order in which
            // they arrive does not matter.
            auto pending = std::make_shared<QSet<quint32>>(ids.begin(), ids.end());
            auto lastError = std::make_shared<std::optional<platform::Error>>();
            for (quint32 id : ids)
                self->createStorageInstanceWithId(id, [weak, id, pending, lastError, end](const auto& error, const auto& storage) {
                    auto self = weak.lock();
                    // One failed storage does not stop the others. The completion gets the error
                    // that arrived last, or none if each request succeeded.
                    if (error) *lastError = error;
                    if (self && storage) {
                        // A known storage is updated rather than replaced, so pointers that others
                        // hold to it keep referring to the stored object.
                        if (auto held = self->storageForStorageId(id)) held->updateFromStorage(*storage);
                        else self->storageStore_[id] = storage;
                    }
                    pending->remove(id);
                    if (!pending->isEmpty()) return;
                    if (self) self->didChangeValue(StorageDevicesKey);
                    end(*lastError);
                });
        });
    });
}

// Queries one storage and builds an object from the reply. It does not touch storageStore_;
// inserting or merging the result is left to the callback, which gets either an error with a null
// storage or a storage without an error.
void TWLNikonCamera::createStorageInstanceWithId(
    quint32 storageId,
    std::function<void(const std::optional<platform::Error>&, const std::shared_ptr<TWLNikonFileStorage>&)> callback) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    device_->sendPTPCommand(getStorageInfoOperation, DataWriter().writeU32(storageId).take(),
                            [weak, storageId, callback](const auto& error, const std::optional<TWLPTPMessage>& response) {
                                if (error) return callback(error, nullptr);
                                // A reply with a bad code is reported as that camera error, a
                                // missing reply as a protocol failure.
                                if (!response || response->responseCode() != responseOK)
                                    return callback(response ? cameraError(response->responseCode())
                                                             : TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure),
                                                    nullptr);
                                auto storage = TWLNikonFileStorage::initWithRawObject(
                                    response->dataPhase().value_or(QByteArray()), storageId, weak.lock());
                                if (!storage) return callback(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure), nullptr);
                                callback(std::nullopt, storage);
                            });
}

// ---- Events

void TWLNikonCamera::deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>& events) {
    // Handles are gathered over the whole batch, so several added objects lead to one load and one
    // storage update. Property, video, store and info-changed events are handled inside the loop
    // and therefore start before the added and removed handles are processed.
    QList<quint32> added, removed, sdram;
    for (const auto& e : events) {
        const quint32 parameter = e.firstParameter();
        switch (e.eventCode()) {
        case 0x4002: added.append(parameter); break;
        case 0x4003: removed.append(parameter); break;
        case 0xC101: sdram.append(parameter); break;
        case 0x4007:
            handleObjectInfoChangedEvent(parameter);
            // No completion is passed, so a failure of this refresh is not logged, unlike in the
            // store events below.
            updateStorages(nullptr);
            break;
        case 0x4004:
        case 0x4005:
        case 0x400C: {
            // Points to a string literal, so the completion can still use it after the event list
            // is gone.
            const char* which = e.eventCode() == 0x4004 ? "StoreAdded" : e.eventCode() == 0x4005 ? "StoreRemoved" : "StoreInfoChanged";
            updateStorages([which](const std::optional<platform::Error>& error) {
                if (error)
                    TWL_LOG_ERROR(QStringLiteral("Got error updating storages during %1 event: %2")
                                      .arg(QLatin1String(which), error->localizedDescription()));
            });
            break;
        }
        case 0x4006: handleDevicePropertyChanged(parameter); break;
        case 0xC10A: handleVideoRecordingStartedEvent(); break;
        case 0xC105:
        case 0xC108: handleVideoRecordingEndedEvent(); break;
        default: break;  // 0x4008, 0xC102
        }
    }
    if (!added.isEmpty()) {
        handleObjectAddedEventsWithHandles(added);
        updateStorages(nullptr);
    }
    if (!removed.isEmpty()) {
        handleObjectRemovedEventsWithHandles(removed);
        updateStorages(nullptr);
    }
    if (!sdram.isEmpty()) handleObjectAddedInSDRAMEventsWithHandles(sdram);
}

// Fetches the object info of the handles strictly one after another: each good reply starts the
// next request. The callback gets all payloads keyed by handle, or an error and an empty hash as
// soon as one request fails. An empty list calls back at once with an empty hash.
void TWLNikonCamera::loadObjectInfoForHandles(const QList<quint32>& handles, ObjectInfoCallback callback) {
    auto remaining = std::make_shared<QList<quint32>>(handles);
    auto loaded = std::make_shared<QHash<quint32, QByteArray>>();
    auto next = std::make_shared<std::function<void()>>();
    // The step function refers to itself weakly, since a strong capture would be a reference cycle
    // that never frees it. While a command is pending, its reply callback holds the strong pointer
    // that keeps the chain alive.
    std::weak_ptr<std::function<void()>> weakNext = next;
    const auto device = device_;
    *next = [device, remaining, loaded, weakNext, callback] {
        if (remaining->isEmpty()) return callback(std::nullopt, *loaded);
        const quint32 handle = remaining->takeFirst();
        auto again = weakNext.lock();
        device->sendPTPCommand(getObjectInfoOperation, DataWriter().writeU32(handle).take(),
                               [handle, loaded, again, callback](const auto& error, const std::optional<TWLPTPMessage>& response) {
                                   if (error) return callback(error, {});
                                   if (!response || response->responseCode() != responseOK)
                                       return callback(response ? cameraError(response->responseCode()) : cameraError(0x2015), {});
                                   const QByteArray data = response->dataPhase().value_or(QByteArray());
                                   // Payloads of 51 bytes or fewer count as a failure, so code
                                   // that receives a loaded payload can read its leading fields
                                   // without another length check.
                                   if (data.size() <= 51) return callback(cameraError(0x2015), {});
                                   loaded->insert(handle, data);
                                   (*again)();
                               });
    };
    (*next)();
}

// Loads the new objects, sorts them by storage, lets each storage take in its own and then raises
// preview requests for the result. With long-poll access the events are ignored.
void TWLNikonCamera::handleObjectAddedEventsWithHandles(const QList<quint32>& handles) {
    if (storageIsAccessedViaLongPoll()) return;
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    loadObjectInfoForHandles(handles, [weak, handles](const auto& error, const QHash<quint32, QByteArray>& loaded) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            TWL_LOG_ERROR(QStringLiteral("Got error loading handles during ObjectAdded event: %1").arg(error->localizedDescription()));
            return;
        }
        // The first four bytes of a payload are the storage ID. Handles 5 and 6 starting with 01
        // 00 01 00 end up in one group under 0x00010001, which its storage then handles in a
        // single call. A handle listed twice is kept once, because the groups are keyed by handle.
        QMap<quint32, QHash<quint32, QByteArray>> byStorage;
        for (quint32 handle : handles)
            if (loaded.contains(handle)) byStorage[u32At(loaded.value(handle), 0)].insert(handle, loaded.value(handle));
        QList<std::shared_ptr<TWLFileSystemItem>> items;
        for (auto group = byStorage.begin(); group != byStorage.end(); ++group) {
            const auto storage = self->storageForStorageId(group.key());
            // Objects on a storage that is not in the store yet are skipped and get no preview
            // request.
            if (!storage) continue;
            auto added = storage->handleObjectAddedEventWithPayloads(group.value());
            // If the storage returns no items, they are built directly from the payloads so that a
            // preview can still be offered.
            if (added.isEmpty())
                for (auto it = group.value().begin(); it != group.value().end(); ++it)
                    if (auto item = TWLNikonFileSystemItem::initWithHandle(it.key(), it.value(), nullptr, self)) added.append(item);
            items.append(added);
        }
        if (!items.isEmpty()) self->handleNewFilesystemObjectsForShotPreview(items, false, true);
    });
}

// Works like the ObjectAdded handler, but no storage is involved: the items are built straight
// from the payloads, in the order of the events, and are marked as being in SDRAM.
void TWLNikonCamera::handleObjectAddedInSDRAMEventsWithHandles(const QList<quint32>& handles) {
    if (storageIsAccessedViaLongPoll()) return;
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    loadObjectInfoForHandles(handles, [weak, handles](const auto& error, const QHash<quint32, QByteArray>& loaded) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            TWL_LOG_ERROR(QStringLiteral("Got error loading handles during ObjectAddedInSDRAM event: %1")
                              .arg(error->localizedDescription()));
            return;
        }
        QList<std::shared_ptr<TWLFileSystemItem>> items;
        for (quint32 handle : handles)
            if (loaded.value(handle).size() > 51)
                if (auto item = TWLNikonFileSystemItem::initWithHandle(handle, loaded.value(handle), nullptr, self)) items.append(item);
        // The last argument below, inCamera, is false only when property 26 has the common value
        // 502. If the property or its value is missing, the NoCommonValue default is compared
        // instead.
        int64_t destination = TWLPropertyValue::NoCommonValue;
        if (const auto property = self->propertyWithIdentifier(TWLPropertyIdentifier(26)))
            if (const auto value = property->currentValue()) destination = value->commonValue();
        self->handleNewFilesystemObjectsForShotPreview(items, true, destination != 502);
    });
}

void TWLNikonCamera::handleObjectRemovedEventsWithHandles(const QList<quint32>& handles) {
    // The event gives handles but no storage ID, so each storage is passed the full list.
    for (const auto& [id, storage] : storageStore_) storage->handleObjectsRemovedWithHandles(handles);
}

// Reloads the info of one object and passes it on to the storage named in that info. Nothing
// happens if the data cannot be parsed.
void TWLNikonCamera::handleObjectInfoChangedEvent(quint32 handle) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    loadObjectInfoForHandles({handle}, [weak, handle](const auto& error, const QHash<quint32, QByteArray>& loaded) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            TWL_LOG_ERROR(QStringLiteral("Got error loading handle 0x%1 during ObjectInfoChanged event: %2")
                              .arg(handle, 0, 16)
                              .arg(error->localizedDescription()));
            return;
        }
        const QByteArray data = loaded.value(handle);
        const auto info = PTPObjectInfo::fromData(data);
        if (!info) return;
        const auto storage = self->storageForStorageId(info->storageId);
        if (!storage) {
            TWL_LOG_ERROR(QStringLiteral("Got nil storage during ObjectInfoChanged event!"));
            return;
        }
        // The storage gets the parsed fixed part and, separately, the bytes that follow it.
        storage->handleObjectInfoChangedEventWithHandle(handle, *info, QByteArrayView(data).sliced(PTPObjectInfo::length));
    });
}

// Reloads one property description, stores it and then notifies only about what differs from the
// previous one. If the load yields no description, the old one stays in place and nobody is
// notified.
void TWLNikonCamera::handleDevicePropertyChanged(quint32 code) {
    std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
    loadPropertyCode(code, [weak, code](const auto&, const TWLNikonPropertyDescriptionPtr& fresh) {
        auto self = weak.lock();
        if (!self || !fresh) return;
        // The old description must be fetched before the insert below overwrites it, as the
        // comparisons further down need both.
        const auto old = self->propertyDescription(code);
        // The set of known identifiers changes only when a code appears for the first time, so
        // only then is the insert wrapped in a change notification.
        if (!old) self->willChangeValue(KnownPropertyIdentifiersKey);
        self->propertyDescriptionStore_.insert(code, fresh);
        if (!old) {
            self->didChangeValue(KnownPropertyIdentifiersKey);
            self->propertyAPIWrapper_->knownPropertiesDidChange();
        }
        if (code == liveViewZoomAreaPropertyCode) self->usesLiveViewZoomArea_ = true;
        // Two missing lists are equal, and a missing one differs from an empty one. Order counts:
        // the same values in another order are reported as a change.
        auto sameList = [](const std::optional<QVariantList>& a, const std::optional<QVariantList>& b) {
            if (!a || !b) return !a && !b;
            if (a->size() != b->size()) return false;
            for (qsizetype i = 0; i < a->size(); ++i)
                if (!TWLNikonPropertyDescription::rawValuesEqual(a->at(i), b->at(i))) return false;
            return true;
        };
        const bool valueChanged = !old || !TWLNikonPropertyDescription::rawValuesEqual(old->currentNikonValue, fresh->currentNikonValue);
        const bool validChanged = !old || !sameList(old->validSettableNikonValues, fresh->validSettableNikonValues);
        // Some descriptions derive their valid values from the current value, so for them a new
        // value also changes the valid set even if the raw list is the same. This notification
        // goes out before the one for the value.
        if (validChanged || (valueChanged && fresh->validUniversalValuesDerivedFromValue()))
            self->handleValidSettableValuesForNikonPropertyCodeChanged(code);
        if (valueChanged) {
            self->handleValueForNikonPropertyCodeChanged(code);
            // These three codes feed the AE result, which is refreshed after the value handler has
            // run.
            if (code == 0x5007 || code == 0x500D || code == 0x500E) self->updateAEResultWithCurrentValues();
        }
    });
}

// ---- Transfers

void TWLNikonCamera::handleNewFilesystemObjectsForShotPreview(const QList<std::shared_ptr<TWLFileSystemItem>>& items,
                                                              bool inSDRAM, bool inCamera) {
    // Creates one transfer request for each item of a known image type and skips the others. SDRAM
    // requests are queued; the rest are delivered immediately, and without a registered handler
    // they are not kept.
    for (const auto& item : items) {
        if (!item->isKnownImageType()) continue;
        const auto nikon = std::dynamic_pointer_cast<TWLNikonFileSystemItem>(item);
        auto request = TWLPTPCameraInitiatedTransfer::create(item, nikon ? nikon->type() : 0, inSDRAM, inCamera,
                                                             shared_from_this());
        if (inSDRAM) {
            cameraInitiatedTransferFromSDRAMQueue_.append(request);
            deliverCameraInitiatedStorageFromSDRAMQueueIfAble();
        } else {
            deliverCameraInitatedTransferRequest(request);
        }
    }
}

void TWLNikonCamera::deliverCameraInitatedTransferRequest(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) {
    // Iterates over a copy, so a handler may add or remove handlers during the call. One removed
    // meanwhile is still called for this request.
    const auto handlers = previewHandlers_;
    for (const auto& [token, handler] : handlers)
        if (handler) handler(request);
}

// Without this condition a request would be taken from the queue with nobody to receive it.
bool TWLNikonCamera::canDeliverCameraInitiatedStorageQueue() const {
    return device_->connected() && !previewHandlers_.isEmpty();
}

// Starts the next SDRAM request if none is in progress. With A and B queued, A is delivered and B
// waits until A is reported complete. Calling this at any time is harmless, since it returns when
// nothing can be started.
void TWLNikonCamera::deliverCameraInitiatedStorageFromSDRAMQueueIfAble() {
    if (!canDeliverCameraInitiatedStorageQueue() || inProgressTransferFromSDRAM_ ||
        cameraInitiatedTransferFromSDRAMQueue_.isEmpty())
        return;
    inProgressTransferFromSDRAM_ = cameraInitiatedTransferFromSDRAMQueue_.takeFirst();
    deliverCameraInitatedTransferRequest(inProgressTransferFromSDRAM_);
}

// A request that need not clear the buffer is always valid. Others are valid only while in
// progress or queued, and are matched by address, so a copy of a request does not count.
bool TWLNikonCamera::cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) {
    if (!request.executionRequiredToClearBuffer()) return true;
    if (inProgressTransferFromSDRAM_.get() == &request) return true;
    return std::any_of(cameraInitiatedTransferFromSDRAMQueue_.begin(), cameraInitiatedTransferFromSDRAMQueue_.end(),
                       [&](const auto& queued) { return queued.get() == &request; });
}

// Must be called when an SDRAM request finishes, because this is what frees the slot for the next
// one. A request completed while still queued is simply removed. Null and requests that do not
// need to clear the buffer are ignored.
void TWLNikonCamera::handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) {
    if (!request || !request->executionRequiredToClearBuffer()) return;
    if (inProgressTransferFromSDRAM_ == request) inProgressTransferFromSDRAM_.reset();
    else cameraInitiatedTransferFromSDRAMQueue_.removeAll(request);
    deliverCameraInitiatedStorageFromSDRAMQueueIfAble();
}

// Registers a handler and returns the token needed to remove it. A null handler is not stored,
// though a token is still returned.
QString TWLNikonCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool wasEmpty = previewHandlers_.isEmpty();
    if (handler) previewHandlers_.append({token, std::move(handler)});
    // SDRAM requests may have piled up while there was no handler, so the first one restarts
    // delivery. This is posted to the main queue so that the handler is not called from within its
    // own registration.
    if (wasEmpty) {
        std::weak_ptr<TWLNikonCamera> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->deliverCameraInitiatedStorageFromSDRAMQueueIfAble();
        });
    }
    return token;
}

void TWLNikonCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) {
    // An unknown token changes nothing. Once the last handler is gone, queued SDRAM requests stay
    // in the queue until a handler is added again.
    previewHandlers_.removeIf([&](const auto& entry) { return entry.first == token; });
}

}  // namespace TarnwellCore
