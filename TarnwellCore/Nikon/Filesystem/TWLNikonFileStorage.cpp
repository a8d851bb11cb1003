/*
 * Parses a card's StorageInfo, keeps the resulting storage findable, and passes object events from
 * the camera on to the folders concerned. initWithRawObject() fills the fields, registers the
 * storage and then creates its root folder. Added and changed objects are routed by parent handle
 * through the folder register, whereas removals are offered to each live folder. Folders update
 * their own children first; observers are then told about additions and removals through notify().
 */
#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileStorage.h"

#include "TarnwellCore/Nikon/Filesystem/TWLNikonFileSystemRootFolderItem.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/TransportHelpers/DataExtensions.h"

#include <QUuid>
#include <mutex>

namespace TarnwellCore {

namespace {
// Storages by camera and id, held weakly.
std::mutex registryMutex;
// Access needs registryMutex. The camera's address serves purely as a key and is never
// dereferenced.
std::map<std::pair<const void*, quint32>, std::weak_ptr<TWLNikonFileStorage>>& registry() {
    static std::map<std::pair<const void*, quint32>, std::weak_ptr<TWLNikonFileStorage>> r;
    return r;
}

quint64 u64At(QByteArrayView d, qsizetype at) {
    quint64 v = 0;
    // Goes from the highest byte down because the value is little-endian; the caller makes sure
    // that eight bytes exist.
    for (int i = 7; i >= 0; --i) v = (v << 8) | quint8(d[at + i]);
    return v;
}

// A StorageInfo string at `at`: the text without its terminator; `at` moves past it.
std::optional<QString> readString(QByteArrayView d, qsizetype& at) {
    if (at >= d.size()) return std::nullopt;
    const qsizetype n = quint8(d[at]);
    ++at;
    if (n == 0) return std::nullopt;
    // A string cut off by the end of the data gives what is there. With n = 5 and 7 bytes left,
    // bytes is 7, the text takes min(8, 7) rounded down to 6, which is three characters, and `at`
    // moves to the end.
    const qsizetype bytes = std::min<qsizetype>(2 * n, d.size() - at);
    const QByteArrayView text = d.sliced(at, std::max<qsizetype>(0, std::min<qsizetype>(2 * n - 2, bytes) & ~qsizetype(1)));
    at += bytes;
    // Text that fails to decode becomes an empty string, so none means that no string was present.
    return decodeUtf16LittleEndian(text).value_or(QString());
}
}  // namespace

std::shared_ptr<TWLNikonFileStorage> TWLNikonFileStorage::initWithRawObject(QByteArrayView info, quint32 storageId,
                                                                          const std::shared_ptr<TWLNikonCamera>& camera) {
    // The fixed fields end at byte 26, where the first string starts.
    if (info.size() < 26) return nullptr;
    std::shared_ptr<TWLNikonFileStorage> s(new TWLNikonFileStorage());
    s->camera_ = camera;
    s->storageId_ = storageId;
    s->capacity_ = u64At(info, 6);
    s->availableSpace_ = u64At(info, 14);
    s->allowsWrite_ = quint8(info[4]) == 0 && quint8(info[5]) == 0;
    // The upper half of the id tells the slot: 0x00010001 gives 1 and so Slot1, 0x00020001 gives
    // Slot2.
    const quint16 physical = quint16(storageId >> 16);
    s->slot_ = physical == 1 ? TWLStorageSlot::Slot1 : physical == 2 ? TWLStorageSlot::Slot2 : TWLStorageSlot::Unknown;
    qsizetype at = 26;
    // The description must be read before the label, since each call moves `at` on to the next
    // string.
    s->storageDescription_ = readString(info, at);
    s->label_ = readString(info, at);
    if (s->label_) s->label_ = s->label_->trimmed();
    // Done before the root folder is made, so that a lookup by id during its creation already
    // finds this storage.
    registerFileStorage(s);
    s->rootDirectory_ = TWLNikonFileSystemRootFolderItem::initWithStorage(s);
    return s;
}

std::shared_ptr<TWLNikonFileStorage> TWLNikonFileStorage::existingFileStorageWithId(const TWLNikonCamera& camera,
                                                                                  quint32 storageId) {
    std::lock_guard lock(registryMutex);
    const auto it = registry().find({&camera, storageId});
    // Null both for an unknown id and for a storage that has since been destroyed.
    return it == registry().end() ? nullptr : it->second.lock();
}

void TWLNikonFileStorage::registerFileStorage(const std::shared_ptr<TWLNikonFileStorage>& storage) {
    // Taken before the lock and therefore released after it: should this be the last reference,
    // the camera is destroyed without registryMutex held.
    const auto camera = storage->camera_.lock();
    std::lock_guard lock(registryMutex);
    auto& r = registry();
    // Sweeps out dead entries on each registration, which keeps the map from growing; erase()
    // returns the next valid position.
    for (auto it = r.begin(); it != r.end();) it = it->second.expired() ? r.erase(it) : std::next(it);
    // The latest registration for a key replaces the earlier one.
    r[{camera.get(), storage->storageId_}] = storage;
}

// Takes over the card's figures and names. Id, slot, camera, root folder, folder register and
// observers stay, so existing holders of this storage keep a working object.
void TWLNikonFileStorage::updateFromStorage(const TWLNikonFileStorage& other) {
    capacity_ = other.capacity_;
    availableSpace_ = other.availableSpace_;
    allowsWrite_ = other.allowsWrite_;
    storageDescription_ = other.storageDescription_;
    label_ = other.label_;
    // Creating `other` put it in the registry under its own key; for the same camera and id, this
    // puts the long-lived storage back in its place.
    registerFileStorage(shared_from_this());
}

QString TWLNikonFileStorage::displayName() const { return optionalDisplayName().value_or(QString()); }

std::shared_ptr<TWLCamera> TWLNikonFileStorage::camera() const { return camera_.lock(); }

std::shared_ptr<TWLFileSystemFolderItem> TWLNikonFileStorage::rootDirectory() const { return rootDirectory_; }

QString TWLNikonFileStorage::description() const {
    return QStringLiteral("TWLNikonFileStorage: Description: %1, Label: %2, Capacity: %3 MB, Free: %4 MB")
        .arg(storageDescription(), label())
        .arg(double(capacity_) / 1e6)
        .arg(double(availableSpace_) / 1e6);
}

void TWLNikonFileStorage::registerFolder(const std::shared_ptr<TWLNikonFileSystemFolderItem>& folder) {
    childFolderRegister_[folder->objectHandle()] = folder;
}

void TWLNikonFileStorage::unregisterFolder(const TWLNikonFileSystemFolderItem* folder, quint32 handle) {
    // Called from a folder's destructor, when its weak entry has already expired, so an expired
    // entry is erased. A live entry for a different folder means the handle was registered again,
    // and that one must stay.
    const auto it = childFolderRegister_.find(handle);
    if (it == childFolderRegister_.end()) return;
    const auto held = it->second.lock();
    if (!held || held.get() == folder) childFolderRegister_.erase(it);
}

QString TWLNikonFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    fileSystemObservers_.append({token, std::move(observer)});
    return token;
}

void TWLNikonFileStorage::removeFileSystemObserverWithToken(const QString& token) {
    fileSystemObservers_.removeIf([&](const auto& entry) { return entry.first == token; });
}

void TWLNikonFileStorage::notify(const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                 TWLFileSystemModificationOperation operation,
                                 const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
    // The copy also means that an observer removed during the round is still called in it.
    const auto observers = fileSystemObservers_;  // observers may add or remove observers
    for (const auto& [token, observer] : observers)
        if (observer) observer(*this, folder, operation, items);
}

QList<std::shared_ptr<TWLFileSystemItem>> TWLNikonFileStorage::handleObjectAddedEventWithPayloads(
    const QHash<quint32, QByteArray>& payloads) {
    // Grouped by parent so that each folder is updated once and its observers get one call.
    // Payloads too short for the fixed part are left out.
    QMap<quint32, QHash<quint32, QByteArray>> byParent;
    for (auto it = payloads.begin(); it != payloads.end(); ++it)
        if (const auto info = PTPObjectInfo::fromData(it.value())) byParent[info->parentObject].insert(it.key(), it.value());
    QList<std::shared_ptr<TWLFileSystemItem>> all;
    for (auto group = byParent.begin(); group != byParent.end(); ++group) {
        const auto registered = childFolderRegister_.find(group.key());
        const auto folder = registered == childFolderRegister_.end() ? nullptr : registered->second.lock();
        // Without a live registered folder there is no child list to update, so the group is
        // skipped.
        if (!folder) continue;
        const auto added = folder->handleObjectsAddedEventWithPayloads(group.value());
        if (added.isEmpty()) continue;
        all.append(added);
        notify(folder, TWLFileSystemModificationOperation::Added, added);
    }
    return all;
}

void TWLNikonFileStorage::handleObjectInfoChangedEventWithHandle(quint32 handle, const PTPObjectInfo& info,
                                                                 QByteArrayView strings) {
    // The parent comes from the new info, so it decides which folder is asked to update the item.
    const auto registered = childFolderRegister_.find(info.parentObject);
    if (registered == childFolderRegister_.end()) return;
    if (const auto folder = registered->second.lock()) folder->handleObjectInfoChangedEventWithHandle(handle, info, strings);
}

void TWLNikonFileStorage::handleObjectsRemovedWithHandles(const QList<quint32>& handles) {
    // The handles come without their parents, so each live folder has to be asked. Strong
    // references are collected first because a removal can destroy a folder, whose destructor
    // erases from childFolderRegister_ and would upset a loop running over it.
    QList<std::shared_ptr<TWLNikonFileSystemFolderItem>> folders;
    for (const auto& [handle, weak] : childFolderRegister_)
        if (auto folder = weak.lock()) folders.append(folder);
    for (const auto& folder : folders) {
        const auto removed = folder->handleObjectsRemovedWithHandles(handles);
        if (!removed.isEmpty()) notify(folder, TWLFileSystemModificationOperation::Removed, removed);
    }
}

}  // namespace TarnwellCore
