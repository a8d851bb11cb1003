// The EOS camera's camera-initiated transfers (transfer requests and new card
// files, paired when the camera saves to both, the buffer-clearing queue and
// the handlers) and its object events (added, removed, changed) routed to
// the storages.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemItem.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/UtilityHelpers/StreamingPTPCameraInitiatedTransfer.h"
#include "TarnwellCore/UtilityHelpers/TWLLegacyPowerShotCameraInitiatedTransfer.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"
#include "platform/foundation/AssertOn.h"

#include <QUuid>
#include <QtEndian>

namespace TarnwellCore {

namespace {
constexpr const char* sourceName = "RVEOSCamera";
// 2 MiB, or 2,097,152 bytes.
constexpr quint32 transferChunkSize = 0x200000;
using R = TWLCameraInitiatedTransferRepresentation;

// Reads past the end give 0 instead of failing, so a caller for whom 0 could pass as a real value
// has to check the length first.
quint32 u32At(const QByteArray& bytes, qsizetype offset) {
    return offset + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + offset) : 0;
}

// The log names the source: the camera, not this file.
void warn(const QString& message) { TWLLog::log(TWLLogFlag::Warning, sourceName, message); }
}  // namespace

// ---- Transfer requests

void RVEOSCamera::handleTransferRequestEvent(const EOSPTPEvent& event) {
    const QByteArray payload = event.payload().value_or(QByteArray());
    // The least length depends on the event code, but each of the three covers the 16 bytes read
    // below: the handle at 0, the format in the low half of the word at 4, and the file size at
    // 12.
    const qsizetype least = event.eventCode() == 0xC186 ? 40 : event.eventCode() == 0xC1A9 ? 44 : 28;
    if (payload.size() < least) return warn(QStringLiteral("Got a transfer request with an invalid payload length"));
    handleTransferRequestEventForHandle(u32At(payload, 0), u32At(payload, 12), quint16(u32At(payload, 4) & 0xFFFF));
}

// 501 card only, 502 host only, 503 both.
int64_t RVEOSCamera::imageDestination() {
    auto property = propertyWithIdentifier(TWLPropertyIdentifier(26));
    auto value = property ? property->currentValue() : nullptr;
    // A camera without the property, or without a current value, gives 0. That matches none of the
    // three settings, so its transfers are not held for a counterpart.
    return value ? value->commonValue() : 0;
}

void RVEOSCamera::handleTransferRequestEventForHandle(quint32 handle, quint32 fileSize, quint16 format) {
    if (!ptpDevice_) return;
    const int64_t destination = imageDestination();
    auto info = std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInfo());
    // Uses 0x9172 when the device info lists it, and 0x9107 otherwise, also when there is no PTP
    // device info to ask.
    const quint16 partial = info && info->supportsOperation(0x9172) ? 0x9172 : 0x9107;
    auto transfer = StreamingPTPCameraInitiatedTransfer::create(
        handle, fileSize, format, std::nullopt, std::nullopt, partial, transferChunkSize, 0x9117, destination == 502,
        ptpDevice_, std::static_pointer_cast<TWLPTPCameraInitiatedTransferSourceCamera>(shared_from_this()),
        filesystemOperationQueue_);
    // When the camera saves to both places, the same shot also arrives as a card file, so the
    // transfer waits for its partner and handlers do not see the shot twice.
    if (destination == 503) return handleTransferRequestExpectingCounterpart(transfer, format);
    enqueueCameraInitiatedTransfer(transfer);
}

void RVEOSCamera::handleNewFilesystemObjectForShotPreview(const std::shared_ptr<RVEOSFileSystemItem>& item) {
    // Objects that are not known images, such as other files written to the card, start no
    // transfer.
    if (!item || !item->isKnownImageType()) return;
    auto transfer = TWLPTPCameraInitiatedTransfer::create(
        item, item->type(), false, true, std::static_pointer_cast<TWLPTPCameraInitiatedTransferSourceCamera>(shared_from_this()));
    if (imageDestination() == 503) return handleTransferRequestExpectingCounterpart(transfer, item->type());
    enqueueCameraInitiatedTransfer(transfer);
}

// Goes to the queueing step directly, without the pairing that the other two sources go through
// when the destination is 503.
void RVEOSCamera::handleNewFilesystemObjectForLegacyPowerShotPreview(const RVEOSCameraFileAddedEventPackaging& packaging) {
    enqueueCameraInitiatedTransfer(
        TWLLegacyPowerShotCameraInitiatedTransfer::create(packaging.nonLegacyObjectInfoExData.handle(), ptpDevice_, shared_from_this()));
}

// Stores the transfer with its own kind, then looks for a host and a card transfer of the same
// format and size. A pair leaves both stores, and the host transfer alone goes on. Without a pair,
// the transfer stays held and the cleanup timer starts afresh. The two halves may arrive in either
// order.
void RVEOSCamera::handleTransferRequestExpectingCounterpart(const TransferPtr& transfer, quint16 format) {
    // The transfer itself tells which half it is: one that must run to clear the camera's buffer
    // is the host half, any other the card half.
    auto& own = transfer->executionRequiredToClearBuffer() ? transferRequestCounterpartHoldHostTransfers_
                                                           : transferRequestCounterpartHoldStorageTransfers_;
    own[format].append(transfer);
    const int64_t size = transfer->predictedFileSizeForRepresentation(R::Original);
    // Looks for the first held transfer of this format with the same predicted size. If two shots
    // share both, say 25,000,000 bytes each, they pair in order of arrival: first with first,
    // second with second.
    auto find = [format, size](const QMap<quint16, QList<TransferPtr>>& store) -> TransferPtr {
        for (const auto& t : store.value(format))
            if (t->predictedFileSizeForRepresentation(R::Original) == size) return t;
        return nullptr;
    };
    auto host = find(transferRequestCounterpartHoldHostTransfers_);
    auto card = find(transferRequestCounterpartHoldStorageTransfers_);
    if (host && card) {
        // The host transfer takes the card file's name and date before it is delivered, so
        // handlers find them in place.
        if (auto streaming = std::dynamic_pointer_cast<StreamingPTPCameraInitiatedTransfer>(host))
            streaming->noteWasMatchedWithFileSystemItem(card->fileNameHint(), card->dateProduced());
        transferRequestCounterpartHoldHostTransfers_[format].removeOne(host);
        transferRequestCounterpartHoldStorageTransfers_[format].removeOne(card);
        enqueueCameraInitiatedTransfer(host);
        return;
    }
    // Each unpaired arrival replaces the timer, so cleanup comes counterpartCleanupDelay seconds
    // after the last of them and not after the first. During a burst it keeps moving back.
    if (transferCounterpartCleanupTimer_) transferCounterpartCleanupTimer_->cancel();
    auto timer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    timer->schedule(platform::seconds(counterpartCleanupDelay));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // The timer owns its handler, so a strong reference to the timer in there would keep both
    // alive for good.
    std::weak_ptr<platform::DispatchSourceTimer> weakTimer = timer;
    timer->setEventHandler([weak, weakTimer] {
        auto self = weak.lock();
        // A handler that was already queued when its timer was replaced finds another timer in the
        // field and does nothing.
        if (!self || self->transferCounterpartCleanupTimer_ != weakTimer.lock()) return;
        self->transferCounterpartCleanupTimer_->cancel();
        self->transferCounterpartCleanupTimer_.reset();
        self->tidyupCounterpartStorageFromTimer();
    });
    transferCounterpartCleanupTimer_ = timer;
    timer->resume();
}

void RVEOSCamera::tidyupCounterpartStorageFromTimer() {
    // Held card transfers are dropped without delivery or a log entry, while the host ones go on,
    // since the camera's buffer depends on them.
    transferRequestCounterpartHoldStorageTransfers_.clear();
    // Empties the member before the first delivery, so a handler that leads to a new held transfer
    // does not change the map being walked.
    const auto held = std::exchange(transferRequestCounterpartHoldHostTransfers_, {});
    int count = 0;
    for (const auto& list : held)
        for (const auto& transfer : list) {
            enqueueCameraInitiatedTransfer(transfer);
            ++count;
        }
    if (count > 0)
        warn(QStringLiteral("WARNING: Tidying up after shooting in Host+Camera found %1 undelivered host transfer(s), which "
                            "we've just delivered now. This suggests the camera didn't deliver a filesystem event alongside "
                            "the host one, which is unexpected behaviour. If you can reproduce this reliably, please file a bug.")
                 .arg(count));
}

// Transfers that hold no camera buffer go to the handlers at once. The others wait in line, and
// only the head of the queue is offered.
void RVEOSCamera::enqueueCameraInitiatedTransfer(const TransferPtr& transfer) {
    if (!transfer->executionRequiredToClearBuffer()) return deliverTransferRequestToHandlers(transfer);
    cameraInitatedTransferQueue_.append(transfer);
    pumpTransferQueue();
}

// Advances the queue as far as the state of its head allows. From Complete, NotStarted, NotStarted
// it drops the first, delivers the second and leaves the third waiting. A delivered transfer stays
// at the head until it reports Complete, so pumping again before it has started offers it once
// more.
void RVEOSCamera::pumpTransferQueue() {
    while (!cameraInitatedTransferQueue_.isEmpty()) {
        auto head = cameraInitatedTransferQueue_.first();
        switch (head->transferState()) {
        case TWLCameraInitiatedTransferState::NotStarted:
            return deliverTransferRequestToHandlers(head);
        case TWLCameraInitiatedTransferState::Complete:
            cameraInitatedTransferQueue_.removeFirst();
            continue;
        default:
            return;
        }
    }
}

void RVEOSCamera::deliverTransferRequestToHandlers(const TransferPtr& transfer) {
    // Runs over a copy, so a handler added or removed meanwhile counts from the next delivery.
    // With no handlers nothing happens, and a queued transfer stays at the head.
    const auto handlers = previewHandlers_;
    for (const auto& handler : handlers)
        if (handler) handler(transfer);
}

// The token is returned at once, but the handler is entered later on the main queue, so deliveries
// made before then pass it by.
QString RVEOSCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, token, handler] {
        auto self = weak.lock();
        if (!self) return;
        self->previewHandlers_.insert(token, handler);
        // A transfer that came while nobody listened may still sit at the head unstarted, and this
        // offers it again, to all handlers and not just the new one.
        self->pumpTransferQueue();
    });
    return token;
}

void RVEOSCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) {
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // Takes the same route as adding, so a removal requested after an add on one thread also runs
    // after it. Until it has run, the handler can still be called.
    platform::DispatchQueue::main()->async([weak, token] {
        if (auto self = weak.lock()) self->previewHandlers_.remove(token);
    });
}

void RVEOSCamera::handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>&) {
    // The finished transfer is not needed: the pump reads the state of the head itself, drops it
    // if it is complete and offers the next.
    pumpTransferQueue();
}

// A buffer transfer is valid for as long as it is in the queue, which it leaves once the pump
// finds it complete. It is compared by address, so an equal but separate request does not count.
// Transfers without a buffer are not limited here.
bool RVEOSCamera::cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest& request) {
    if (!request.executionRequiredToClearBuffer()) return true;
    for (const auto& t : cameraInitatedTransferQueue_)
        if (t.get() == &request) return true;
    return false;
}

// ---- Object events

void RVEOSCamera::handleObjectAddedEvents(quint32 code, const QList<const EOSPTPEvent*>& events) {
    QMap<quint32, QList<RVEOSCameraFileAddedEventPackaging>> byStorage;
    QList<RVEOSCameraFileAddedEventPackaging> files;
    for (const EOSPTPEvent* event : events) {
        const QByteArray payload = event->payload().value_or(QByteArray());
        // A payload shorter than its event code demands loses only that event; the rest of the
        // list goes on.
        if (payload.size() < RVEOSObjectInfo::leastObjectEventLength(code)) {
            warn(QStringLiteral("Got object added event with payload of unexpected structure."));
            continue;
        }
        const auto entry = RVEOSObjectInfo::entryFromObjectEvent(code, payload);
        if (!entry) {
            // A modern name longer than its record drops the whole list.
            warn(QStringLiteral("Got object info changed event with payload of unexpected structure."));
            return;
        }
        RVEOSCameraFileAddedEventPackaging packaging{entry->record.handle(), entry->name, entry->date, entry->record};
        // Each file is listed twice: by storage, so that each storage gets its additions in one
        // call, and in one flat list, from which the files no storage took up are worked out.
        files.append(packaging);
        byStorage[entry->record.storageId()].append(packaging);
    }
    distributeObjectAddedEvents(byStorage, files);
}

// Every file starts out as pending, and each item a storage returns takes its handle off. Of three
// files of which the storage returns two, the third is still pending at the end and gets an item
// of its own. A storage is asked first because its items belong to it.
void RVEOSCamera::distributeObjectAddedEvents(const QMap<quint32, QList<RVEOSCameraFileAddedEventPackaging>>& byStorage,
                                              const QList<RVEOSCameraFileAddedEventPackaging>& files) {
    QMap<quint32, RVEOSCameraFileAddedEventPackaging> pending;
    // Keyed by handle, so if a handle occurs twice the later entry is the one kept.
    for (const auto& file : files) pending.insert(file.handle, file);
    for (auto it = byStorage.begin(); it != byStorage.end(); ++it) {
        if (auto storage = storageStore_.value(it.key())) {
            for (const auto& item : storage->handleObjectsAdded(it.value())) {
                pending.remove(item->objectHandle());
                handleNewFilesystemObjectForShotPreview(item);
            }
        } else if (service_->isLegacyPowerShot()) {
            for (const auto& file : it.value()) handleNewFilesystemObjectForLegacyPowerShotPreview(file);
        } else {
            // The files are not lost by this: they stay pending and are previewed by the last
            // loop.
            warn(QStringLiteral("Got object added event with unknown storage ID (%1).").arg(it.key()));
        }
    }
    auto self = shared_from_this();
    for (const auto& file : pending)
        handleNewFilesystemObjectForShotPreview(
            RVEOSFileSystemItem::create(file.nonLegacyObjectInfoExData, file.date, nullptr, file.fileName, self));
}

void RVEOSCamera::handleObjectRemovedEvents(const QList<const EOSPTPEvent*>& events) {
    QList<quint32> handles;
    // Packets under 12 bytes are left out, so that the 0 which u32At() gives for missing bytes is
    // not taken for a handle.
    for (const EOSPTPEvent* event : events)
        if (event->rawPacket().size() >= 12) handles.append(u32At(event->payload().value_or(QByteArray()), 0));
    // Only handles are read from these events, with no storage ID, so every storage is given the
    // whole list.
    for (const auto& storage : storageStore_) storage->handleObjectRemovedWithHandles(handles);
}

void RVEOSCamera::handleObjectInfoChangeEvent(const EOSPTPEvent& event) {
    const quint32 code = event.eventCode();
    const QByteArray payload = event.payload().value_or(QByteArray());
    const auto entry = RVEOSObjectInfo::entryFromObjectEvent(code, payload);
    // Both kinds of event share one layout and one path; this flag tells the storage that the
    // content is new, and picks the wording of the warnings.
    const bool newContent = code == 0xC1A8;
    if (!entry)
        return warn(newContent ? QStringLiteral("Got now object content changed event with payload of unexpected structure.")
                               : QStringLiteral("Got object info changed event with payload of unexpected structure."));
    auto storage = storageStore_.value(entry->record.storageId());
    if (!storage)
        return warn((newContent ? QStringLiteral("Got new object content changed event with unknown storage ID (%1).")
                                : QStringLiteral("Got object info changed event with unknown storage ID (%1)."))
                        .arg(entry->record.storageId()));
    storage->handleObjectInfoChangedEvent(entry->record, entry->name, entry->date, newContent);
}

void RVEOSCamera::handleObjectContentChangedEvent(const EOSPTPEvent& event) {
    const QByteArray payload = event.payload().value_or(QByteArray());
    // Without this check a short payload would reach the storages as handle 0.
    if (payload.size() < 4) return;
    for (const auto& storage : storageStore_) storage->handleObjectContentChangedEventWithFileHandle(u32At(payload, 0));
}

}  // namespace TarnwellCore
