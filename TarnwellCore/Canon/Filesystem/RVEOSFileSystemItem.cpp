/*
 * Builds items from parsed records, answers questions about them and sends the camera rating
 * changes and deletions. An item holds its storage weakly and reaches the camera and its PTP
 * device through it, so the requests check that chain before they send. A rating change has two
 * halves: the reply to the command only stores the callback and starts a timer. After that
 * handleUpdatedRating or the timer, whichever runs first, takes the callback out and calls it, so
 * the other finds nothing left.
 */
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemItem.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemFolderItem.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
constexpr quint64 fileRatingFunctionality = 0x80000;
}  // namespace

std::shared_ptr<RVEOSFileSystemItem> RVEOSFileSystemItem::create(const EOSObjectInfo64BitEx& record,
                                                                 const std::optional<QDateTime>& date,
                                                                 const std::shared_ptr<RVEOSFileSystemFolderItem>& parent,
                                                                 const QString& name,
                                                                 const std::shared_ptr<RVEOSCamera>& camera) {
    // Uses new because std::make_shared cannot reach the protected constructor.
    return std::shared_ptr<RVEOSFileSystemItem>(
        new RVEOSFileSystemItem(record, date, parent, name, storageFor(camera, record.storageId())));
}

std::shared_ptr<RVEOSFileSystemItem> RVEOSFileSystemItem::createFromEntry(
    const EOSObjectInfoEntry& entry, const std::shared_ptr<RVEOSFileSystemFolderItem>& parent,
    const std::shared_ptr<RVEOSCamera>& camera) {
    // Tested first because create makes a plain file item even from a folder record.
    if (entry.record.isFolder())
        return RVEOSFileSystemFolderItem::createFolder(entry.record, entry.date, parent, entry.name,
                                                       storageFor(camera, entry.record.storageId()));
    return create(entry.record, entry.date, parent, entry.name, camera);
}

std::weak_ptr<RVEOSFileStorage> RVEOSFileSystemItem::storageFor(const std::shared_ptr<RVEOSCamera>& camera,
                                                                quint32 storageId) {
    return RVEOSFileStorage::existingFileStorageWithID(static_cast<const TWLCamera*>(camera.get()), storageId);
}

// The record fills in all that the item reports except its rating, so metadataLoaded_ is true at
// once. rating_ starts at 0 and is written only by handleUpdatedRating; a 0 can therefore mean
// that no rating was reported yet.
RVEOSFileSystemItem::RVEOSFileSystemItem(const EOSObjectInfo64BitEx& record, const std::optional<QDateTime>& date,
                                         const std::shared_ptr<RVEOSFileSystemFolderItem>& parent, const QString& name,
                                         std::weak_ptr<RVEOSFileStorage> storage)
    : name_(name),
      size_(record.size()),
      handle_(record.handle()),
      storageId_(record.storageId()),
      type_(record.format()),
      isProtected_(record.isProtected()),
      metadataLoaded_(true),
      dateCreated_(date),
      parent_(parent),
      storage_(std::move(storage)) {}

RVEOSFileSystemItem::~RVEOSFileSystemItem() {
    // The timer's handler holds only a weak pointer and would find no item, so there is no use in
    // letting it fire.
    if (ratingCallbackTimeoutTimer_) ratingCallbackTimeoutTimer_->cancel();
}

// Membership has effects elsewhere: ratingMutationType offers stars just for types in this list or
// the video list, and an EXIF read refuses a type missing from this one. The video list also
// decides how a thumbnail is fetched.
bool RVEOSFileSystemItem::isKnownImageFormat(quint16 type) {
    static constexpr quint16 formats[] = {0x3801, 0x3802, 0x3803, 0x3804, 0x3805, 0x3807, 0x3808,
                                          0x3809, 0x380A, 0x380B, 0x380D, 0x380E, 0x380F, 0x3810,
                                          0x3811, 0xB101, 0xB103, 0xB108, 0xB10A, 0xB10B};
    return std::find(std::begin(formats), std::end(formats), type) != std::end(formats);
}

bool RVEOSFileSystemItem::isKnownVideoFormat(quint16 type) {
    static constexpr quint16 formats[] = {0x300A, 0x300B, 0x300C, 0x300D, 0xB104, 0xB105,
                                          0xB980, 0xB981, 0xB982, 0xB983, 0xB984};
    return std::find(std::begin(formats), std::end(formats), type) != std::end(formats);
}

QString RVEOSFileSystemItem::description() const {
    // The size is in decimal megabytes: 24500000 bytes are shown as 24.5 MB.
    return QStringLiteral("RVEOSFileSystemItem: Name: %1, Size: %2 MB, Date: %3")
        .arg(name_)
        .arg(double(size_) / 1000.0 / 1000.0)
        .arg(dateCreated_ ? dateCreated_->toString(Qt::ISODate) : QStringLiteral("(null)"));
}

// Null once the storage is gone. Two calls in a row can give different answers, so methods take
// the result once into a local and test that.
std::shared_ptr<RVEOSCamera> RVEOSFileSystemItem::camera() const {
    auto storage = storage_.lock();
    return storage ? storage->eosCamera() : nullptr;
}

std::shared_ptr<TWLFileSystemFolderItem> RVEOSFileSystemItem::parent() const { return parent_.lock(); }
std::shared_ptr<TWLFileStorage> RVEOSFileSystemItem::storage() const { return storage_.lock(); }

EOSObjectInfoLayout RVEOSFileSystemItem::objectInfoTypeForCamera() const {
    auto cam = camera();
    auto info = cam ? std::dynamic_pointer_cast<TWLPTPDeviceInfo>(cam->deviceInfo()) : nullptr;
    // The order decides: a camera that supports both operations gets Modern. Without a camera or
    // PTP device info the answer is Legacy. The result also selects the read commands in
    // readChunk, and its numeric value is sent as the operation code of the object info request.
    if (info && info->supportsOperation(0x917A)) return EOSObjectInfoLayout::Modern;
    if (info && info->supportsOperation(0x9173)) return EOSObjectInfoLayout::Legacy64Bit;
    return EOSObjectInfoLayout::Legacy;
}

// The file type is tested here and not in updateRatingTo, which looks only at the camera, its
// storage and its state.
TWLFileSystemItemMutableRatingType RVEOSFileSystemItem::ratingMutationType() const {
    auto cam = camera();
    if (cam && cam->supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(fileRatingFunctionality)) &&
        (isKnownImageType() || isKnownVideoType()))
        return TWLFileSystemItemMutableRatingType::ZeroToFiveStars;
    return TWLFileSystemItemMutableRatingType::None;
}

void RVEOSFileSystemItem::handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                                       const std::optional<QDateTime>& date) {
    // Handle, storage and parent keep their values, as the handle is what identifies the item in
    // isEqual. The rating is left alone too, since it comes in through handleUpdatedRating.
    name_ = name;
    dateCreated_ = date;
    size_ = record.size();
    type_ = record.format();
    isProtected_ = record.isProtected();
}

void RVEOSFileSystemItem::loadMetadata(TWLErrorCompletion completionHandler) {
    // The constructor already took everything from the record, so there is nothing to fetch and
    // the callback runs before this returns.
    if (completionHandler) completionHandler(std::nullopt);
}

// ---- Rating

void RVEOSFileSystemItem::clearRatingCallbackAndTimeoutTimer() {
    // Drops the callback without calling it. Code that still owes the caller an answer must move
    // the callback out first, as the two users of this method do.
    if (ratingCallbackTimeoutTimer_) ratingCallbackTimeoutTimer_->cancel();
    ratingCallbackTimeoutTimer_.reset();
    ratingCallback_ = nullptr;
}

void RVEOSFileSystemItem::handleRatingOperationFinished(const std::optional<platform::Error>& error) {
    // The callback leaves the item and the old state is cleared before the call. If the callback
    // starts another rating change, the new timer and callback are then not wiped by this one.
    auto callback = std::move(ratingCallback_);
    clearRatingCallbackAndTimeoutTimer();
    if (callback) callback(error);
}

void RVEOSFileSystemItem::handleUpdatedRating(qint64 rating) {
    // Stored before the callback runs, so the callback already reads the new value from rating().
    // With no change pending, only the value is updated.
    rating_ = rating;
    handleRatingOperationFinished(std::nullopt);
}

void RVEOSFileSystemItem::updateRatingTo(int64_t rating, TWLErrorCompletion completionHandler) {
    // There is room for one callback and one timer, so a change still waiting for its confirmation
    // is closed as successful before the next one starts.
    handleRatingOperationFinished(std::nullopt);
    auto done = [completionHandler](const std::optional<platform::Error>& e) {
        if (completionHandler) completionHandler(e);
    };
    auto cam = camera();
    auto storage = storage_.lock();
    // When the storage is gone camera() is null as well, so that case is answered here with
    // NotAvailable and not as write protection.
    if (!cam || !cam->supportsFunctionality(static_cast<TWLCameraSupportedFunctionality>(fileRatingFunctionality)))
        return done(libraryError(TWLErrorCode::NotAvailable));
    if (!storage || !storage->allowsWrite()) return done(libraryError(TWLErrorCode::WriteProtected));
    if (cam->isRecordingVideo()) return done(libraryError(TWLErrorCode::VideoRecordingInProgress));
    auto device = cam->ptpDevice();
    if (!device) return done(libraryError(TWLErrorCode::NotConnected));
    // Clamped while still signed: -1 becomes 0 and 9 becomes 5. Cast first, -1 would turn into
    // 4294967295 and end up as 5.
    const quint32 clamped = quint32(std::clamp<int64_t>(rating, 0, 5));
    std::weak_ptr<RVEOSFileSystemItem> weak = weak_from_this();
    device->sendPTPCommand(0x9140, DataWriter().writeU32(handle_).writeU32(clamped).take(), platform::DispatchQueue::main(),
                           [weak, completionHandler](const std::optional<platform::Error>& e,
                                                     const std::optional<TWLPTPMessage>& response) {
        // Without a completion nobody waits for the confirmation, so no timer is started. The new
        // value can still arrive through handleUpdatedRating.
        if (!completionHandler) return;
        if (e) return completionHandler(e);
        // With no response there is no code to pass on, and 0x2002 takes its place.
        if (!response || response->responseCode() != 0x2001)
            return completionHandler(canonError(response ? response->responseCode() : 0x2002));
        auto self = weak.lock();
        // The camera accepted the command, so the caller gets success even though the item no
        // longer exists to wait for the confirmation.
        if (!self) return completionHandler(std::nullopt);
        self->ratingCallback_ = completionHandler;
        auto timer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
        timer->schedule(platform::seconds(ratingTimeout));
        // The camera took the command but reported no new rating within ratingTimeout, which is
        // passed on as a format that cannot be rated. The handler holds the item weakly, because
        // the item owns the timer and a strong pointer would close a cycle.
        timer->setEventHandler([weak] {
            auto item = weak.lock();
            if (!item) return;
            auto callback = std::move(item->ratingCallback_);
            item->clearRatingCallbackAndTimeoutTimer();
            if (callback) callback(libraryError(TWLErrorCode::UnsupportedFileFormat));
        });
        self->ratingCallbackTimeoutTimer_ = timer;
        timer->resume();
    });
}

// ---- Deletion

void RVEOSFileSystemItem::removeFromDevice(TWLErrorCompletion completionHandler) {
    auto done = [completionHandler](const std::optional<platform::Error>& e) {
        if (completionHandler) completionHandler(e);
    };
    // A protected object is turned down here, without asking the camera.
    if (isProtected_) return done(canonError(0x200D));
    // The parent is held weakly, so this also refuses an item whose folder has been released.
    if (!parent_.lock()) return done(canonError(0x2002));
    auto cam = camera();
    if (cam && cam->isRecordingVideo()) return done(libraryError(TWLErrorCode::VideoRecordingInProgress));
    auto device = cam ? cam->ptpDevice() : nullptr;
    if (!device) return done(libraryError(TWLErrorCode::NotConnected));
    // The reply handler holds the caller's callback and not the item, so the outcome is delivered
    // even if the item is released meanwhile. The parent's child list is not touched here.
    device->sendPTPCommand(0x9105, DataWriter().writeU32(handle_).take(), platform::DispatchQueue::main(),
                           [done](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& response) {
        std::optional<platform::Error> result = e;
        if (!result && (!response || response->responseCode() != 0x2001))
            result = canonError(response ? response->responseCode() : 0x2002);
        // Success and failure of the command both wait for closingDelay. The refusals above call
        // back at once, before the method returns.
        platform::DispatchQueue::main()->asyncAfter(closingDelay, [done, result] { done(result); });
    });
}

}  // namespace TarnwellCore
