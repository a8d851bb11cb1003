/*
 * Presents one card slot as a storage and moves the camera onto that slot when asked. Creation
 * builds the object first and then has the camera make its root folder. Observers sit in a list
 * under their tokens and are called from a copy of it. Switching is a chain of property exchanges
 * (write the slot, read the last handle, read the slot) in which each reply starts the next, and
 * the slot read back decides between success, another round and giving up.
 */
#include "TarnwellCore/Fuji/Filesystem/FujiStorageDevice.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"

#include <QUuid>

namespace TarnwellCore {

namespace {
// Prints bytes as hex in groups of four: 01 00 00 10 2a becomes "01000010 2a". The size test keeps
// a space from trailing after a full last group, and empty input gives an empty string.
QString hexWords(const QByteArray& bytes) {
    QString text;
    for (int i = 0; i < bytes.size(); ++i) {
        text += QStringLiteral("%1").arg(quint8(bytes[i]), 2, 16, QLatin1Char('0'));
        if (i % 4 == 3 && i + 1 < bytes.size()) text += QLatin1Char(' ');
    }
    return text;
}
}  // namespace

FujiStorageDevice::FujiStorageDevice(const std::shared_ptr<FujiCamera>& camera, quint8 storageId)
    : camera_(camera), storageId_(storageId) {
    // Ids 0 and 255 share the plain name; id 2 gives "SD Slot 2".
    description_ = storageId == 0 || storageId == 255 ? QStringLiteral("SD") : QStringLiteral("SD Slot %1").arg(storageId);
}

std::shared_ptr<FujiStorageDevice> FujiStorageDevice::create(const std::shared_ptr<FujiCamera>& camera, quint8 storageId) {
    std::shared_ptr<FujiStorageDevice> storage(new FujiStorageDevice(camera, storageId));
    // The root folder is made after construction because makeRootFolder takes a shared pointer to
    // the storage, which does not exist inside the constructor. With a null camera the root stays
    // null.
    if (camera) storage->rootDirectory_ = camera->makeRootFolder(storage);
    return storage;
}

TWLStorageSlot FujiStorageDevice::slot() const {
    if (storageId_ == 1) return TWLStorageSlot::Slot1;
    if (storageId_ == 2) return TWLStorageSlot::Slot2;
    return TWLStorageSlot::Unknown;
}

std::shared_ptr<TWLCamera> FujiStorageDevice::camera() const { return camera_.lock(); }

QString FujiStorageDevice::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    observers_.append({token, std::move(observer)});
    return token;
}

void FujiStorageDevice::removeFileSystemObserverWithToken(const QString& token) {
    observers_.removeIf([&](const auto& entry) { return entry.first == token; });
}

void FujiStorageDevice::notifyObservers(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                        TWLFileSystemModificationOperation operation,
                                        const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
    // Iterates over a copy, so an observer may add or remove observers during its call without
    // disturbing the loop; such changes count from the next notification.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observer) observer(*this, folder, operation, items);
}

// Each round carries its count in triesSoFar, so a first call passes 0. The callbacks hold the
// storage strongly and the camera weakly; a camera that goes away midway ends the chain with
// GenericProtocolFailure.
void FujiStorageDevice::switchCameraToStorageIdInsideOperationWithRetry(
    const std::shared_ptr<FujiCamera>& camera, int triesSoFar, std::function<void(const std::optional<platform::Error>&)> then) {
    const quint8 id = storageId_;
    TWL_LOG_VERBOSE(QStringLiteral("Setting card to %1").arg(id, 2, 16, QLatin1Char('0')));
    std::weak_ptr<FujiCamera> weakCamera = camera;
    auto self = shared_from_this();
    const auto gone = [then] { then(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure)); };
    camera->setPropertyData(
        rawValue(FujiPTPPropertyCode::CurrentStorageSlot), QByteArray(1, char(id)),
        [self, weakCamera, id, triesSoFar, then, gone](const std::optional<platform::Error>& error) {
            // A failed write does not end the round: the slot read back below is what counts, and
            // a mismatch leads to another try.
            if (error) TWL_LOG_WARNING(QStringLiteral("WARNING: Got error when switching slots: %1").arg(error->localizedDescription()));
            const auto camera = weakCamera.lock();
            if (!camera) return gone();
            camera->getPropertyData(
                rawValue(FujiPTPPropertyCode::LastObjectHandle),
                [self, weakCamera, id, triesSoFar, then, gone](const std::optional<QByteArray>& last) {
                    TWL_LOG_VERBOSE(QStringLiteral("Last ObjectId after switch is %1")
                                        .arg(last ? hexWords(*last) : QStringLiteral("nil")));
                    const auto camera = weakCamera.lock();
                    if (!camera) return gone();
                    camera->getPropertyData(
                        rawValue(FujiPTPPropertyCode::CurrentStorageSlot),
                        [self, weakCamera, id, triesSoFar, then, gone](const std::optional<QByteArray>& slot) {
                            const auto camera = weakCamera.lock();
                            if (!camera) return gone();
                            // An unreadable slot ends the switch at once; only a readable but
                            // different slot is tried again.
                            if (!slot || slot->isEmpty()) return gone();
                            const quint8 reported = quint8(slot->at(0));
                            if (reported == id) {
                                TWL_LOG_VERBOSE(QStringLiteral("Card Id is now %1").arg(id));
                                camera->setCurrentStorageId(id);
                                return then(std::nullopt);
                            }
                            // With maximumSwitchTries at 3 and a start at 0, mismatches at 0 and 1
                            // try again and one at 2 gives up, logging 3 tries.
                            if (triesSoFar >= maximumSwitchTries - 1) {
                                TWL_LOG_ERROR(QStringLiteral("ERROR: Tried to switch to slot %1, but we're on slot %2. "
                                                             "Giving up after %3 tries.")
                                                  .arg(id)
                                                  .arg(reported)
                                                  .arg(triesSoFar + 1));
                                return gone();
                            }
                            TWL_LOG_WARNING(QStringLiteral("WARNING: Tried to switch to slot %1, but we're on slot %2. "
                                                           "Trying again…")
                                                .arg(id)
                                                .arg(reported));
                            self->switchCameraToStorageIdInsideOperationWithRetry(camera, triesSoFar + 1, then);
                        });
                });
        });
}

}  // namespace TarnwellCore
