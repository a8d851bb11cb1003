/*
 * Decodes a card's StorageInfo bytes into figures and routes the camera's object events to the
 * folders they concern. A process-wide table of weak entries finds a storage again, and the
 * storage itself holds a second one from object handle to folder. Added and removed events are
 * grouped by folder, handed over, and announced to observers only if the folder returns changed
 * items; info and content changes go to the folders without an announcement. The mutex guards the
 * process-wide table alone.
 */
#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemRootFolderItem.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <QLocale>
#include <QUuid>
#include <mutex>

namespace TarnwellCore {

namespace {
// Weak entries by (camera, storage id): two cameras with equal storage ids keep their own storages.
struct Registry {
    std::mutex mutex;
    QHash<QPair<quintptr, quint32>, std::weak_ptr<RVEOSFileStorage>> storages;
};
// Never destroyed: storages still held at exit deregister from it.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
}  // namespace

std::shared_ptr<RVEOSFileStorage> RVEOSFileStorage::create(const QByteArray& rawObject, quint32 storageId,
                                                           TWLStorageSlot slot, std::weak_ptr<TWLCamera> camera,
                                                           CameraOperationQueuePtr filesystemOperationQueue) {
    auto storage = std::make_shared<RVEOSFileStorage>(rawObject, storageId, slot, std::move(camera));
    storage->filesystemOperationQueue_ = std::move(filesystemOperationQueue);
    // The root folder is given a shared pointer to the storage, so it cannot be made in the
    // constructor. Registration comes last, so that a lookup finds the storage with its queue and
    // root in place.
    storage->root_ = RVEOSFileSystemRootFolderItem::create(storage);
    registerFileStorage(storage);
    return storage;
}

RVEOSFileStorage::RVEOSFileStorage(const QByteArray& rawObject, quint32 storageId, TWLStorageSlot slot,
                                   std::weak_ptr<TWLCamera> camera)
    : storageId_(storageId), slot_(slot), camera_(std::move(camera)) {
    // StorageInfo: type, file system, access, capacity, free bytes, free images, description, label.
    auto reader = DataReader::over(rawObject);
    reader.tryReadData(4);
    // Low byte first: bytes 01 00 give 1, which makes allowsWrite() false. The quint8 casts stop a
    // byte of 0x80 or more from being sign-extended into the upper bits. A figure that cannot be
    // read keeps its initial 0.
    if (auto access = reader.tryReadData(2)) accessCapability_ = quint16(quint8((*access)[0]) | (quint8((*access)[1]) << 8));
    if (auto v = reader.tryReadData(8)) capacity_ = DataReader::over(*v).readEightByteLittleEndianInt<quint64>();
    if (auto v = reader.tryReadData(8)) freeSpace_ = DataReader::over(*v).readEightByteLittleEndianInt<quint64>();
    reader.tryReadData(4);
    const auto sentString = [&reader]() -> std::optional<QString> {
        std::optional<QString> text = reader.tryReadPTPString();
        if (text && text->isNull()) return std::nullopt;
        return text;
    };
    description_ = sentString();
    label_ = sentString();
}

RVEOSFileStorage::~RVEOSFileStorage() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The storage's own weak entry has already expired when its destructor runs, so sweeping out
    // expired entries removes it. Erasing by key instead could drop a newer storage registered for
    // the same camera and id.
    for (auto it = r.storages.begin(); it != r.storages.end();)
        it = it.value().expired() ? r.storages.erase(it) : std::next(it);
}

std::shared_ptr<RVEOSFileStorage> RVEOSFileStorage::existingFileStorageWithID(const TWLCamera* camera, quint32 storageId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.storages.value({quintptr(camera), storageId}).lock();
}

void RVEOSFileStorage::registerFileStorage(const std::shared_ptr<RVEOSFileStorage>& storage) {
    if (!storage) return;
    // An earlier entry with the same key is replaced. If the camera is already gone the key holds
    // a null address, and a lookup with a real camera does not find the storage.
    auto camera = storage->camera_.lock();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.storages.insert({quintptr(static_cast<const TWLCamera*>(camera.get())), storage->storageId_}, storage);
}

// The root folder, folder register and observers stay, so holders of this object carry on with it.
// If `other` came from create() for the same camera and id, it took over the registry entry;
// registering again takes it back.
void RVEOSFileStorage::updateFromStorage(const RVEOSFileStorage& other) {
    accessCapability_ = other.accessCapability_;
    capacity_ = other.capacity_;
    freeSpace_ = other.freeSpace_;
    description_ = other.description_;
    label_ = other.label_;
    slot_ = other.slot_;
    registerFileStorage(shared_from_this());
}

QString RVEOSFileStorage::description() const {
    const auto shown = [](const std::optional<QString>& text) { return text ? *text : QStringLiteral("(null)"); };
    // 64054362112 bytes show as 64054.362112, where the default six digits would give 64054.4. All
    // three texts go into one arg() call, so a label that contains %3 is left as it is.
    return QStringLiteral("RVEOSFileStorage: Description: %1, Label: %2, Capacity: %3 MB")
        .arg(shown(description_), shown(label_), QString::number(double(capacity_) / 1000.0 / 1000.0, 'g', QLocale::FloatingPointShortest));
}

std::shared_ptr<RVEOSCamera> RVEOSFileStorage::eosCamera() const {
    return std::dynamic_pointer_cast<RVEOSCamera>(camera_.lock());
}

std::shared_ptr<TWLFileSystemFolderItem> RVEOSFileStorage::rootDirectory() const { return root_; }

QString RVEOSFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    observers_.insert(token, std::move(observer));
    return token;
}

void RVEOSFileStorage::removeFileSystemObserverWithToken(const QString& token) { observers_.remove(token); }

// ---- Folder register

void RVEOSFileStorage::registerFolder(const std::shared_ptr<RVEOSFileSystemFolderItem>& folder) {
    childFolderRegister_.insert(folder->objectHandle(), folder);
}

void RVEOSFileStorage::unregisterFolder(const RVEOSFileSystemFolderItem* folder, quint32 handle) {
    auto it = childFolderRegister_.find(handle);
    if (it == childFolderRegister_.end()) return;
    // A folder calling from its destructor finds its own weak entry expired, and the entry goes. A
    // reload can parse a second object for a known folder; when that one dies, the entry belongs
    // to another living folder and must stay.
    auto held = it.value().lock();
    if (!held || held.get() == folder) childFolderRegister_.erase(it);
}

std::shared_ptr<RVEOSFileSystemFolderItem> RVEOSFileStorage::registeredFolder(quint32 handle) const {
    return childFolderRegister_.value(handle).lock();
}

// ---- Events

void RVEOSFileStorage::notify(const std::shared_ptr<RVEOSFileSystemFolderItem>& folder,
                              TWLFileSystemModificationOperation operation,
                              const QList<std::shared_ptr<RVEOSFileSystemItem>>& items) {
    QList<std::shared_ptr<TWLFileSystemItem>> list;
    for (const auto& item : items) list.append(item);
    // A copy: an observer may add or remove observers while it is called.
    const auto observers = observers_;
    for (const auto& observer : observers) observer(*this, folder, operation, list);
}

QList<std::shared_ptr<RVEOSFileSystemItem>> RVEOSFileStorage::handleObjectsAdded(
    const QList<RVEOSCameraFileAddedEventPackaging>& objects) {
    // Grouping by parent gives a folder its new objects in one call and observers one message for
    // it. Objects whose parent is not registered are skipped.
    QMap<quint32, QList<RVEOSCameraFileAddedEventPackaging>> byParent;
    for (const auto& object : objects) byParent[object.nonLegacyObjectInfoExData.parent()].append(object);
    QList<std::shared_ptr<RVEOSFileSystemItem>> added;
    for (auto it = byParent.begin(); it != byParent.end(); ++it) {
        auto folder = registeredFolder(it.key());
        if (!folder) continue;
        const auto items = folder->handleObjectAddedEventsWithObjects(it.value());
        if (items.isEmpty()) continue;
        added.append(items);
        notify(folder, TWLFileSystemModificationOperation::Added, items);
    }
    return added;
}

void RVEOSFileStorage::handleObjectRemovedWithHandles(const QList<quint32>& handles) {
    QList<std::shared_ptr<RVEOSFileSystemFolderItem>> parents;
    QList<QList<quint32>> groups;
    for (quint32 h : handles) {
        // Handle 0x91900012 first tries folder 0x91900000, made of its upper 16 bits. Only if no
        // living folder is registered there are the registered folders searched for one that lists
        // the handle.
        auto parent = registeredFolder(h & 0xFFFF0000);
        if (!parent) {
            for (const auto& weak : childFolderRegister_) {
                auto folder = weak.lock();
                if (folder && folder->hasChildWithHandle(h)) {
                    parent = folder;
                    break;
                }
            }
        }
        if (!parent) continue;
        const qsizetype index = parents.indexOf(parent);
        if (index < 0) {
            parents.append(parent);
            groups.append(QList<quint32>{h});
        } else {
            groups[index].append(h);
        }
    }
    for (qsizetype i = 0; i < parents.size(); ++i) {
        const auto removed = parents[i]->handleObjectRemovedWithHandles(groups[i]);
        if (!removed.isEmpty()) notify(parents[i], TWLFileSystemModificationOperation::Removed, removed);
    }
}

void RVEOSFileStorage::handleObjectInfoChangedEvent(const EOSObjectInfo64BitEx& record, const QString& name,
                                                    const std::optional<QDateTime>& date, bool shouldUpdateRating) {
    if (auto folder = registeredFolder(record.parent()))
        folder->handleObjectInfoChangedEvent(record, name, date, shouldUpdateRating);
}

void RVEOSFileStorage::handleObjectContentChangedEventWithFileHandle(quint32 handle) {
    // The event names no parent, so the registered folders are all asked. Looping over a copy
    // matters because `folder` may turn out to be the last reference, and its destructor then
    // erases its entry from the register.
    for (const auto& weak : QMap(childFolderRegister_))
        if (auto folder = weak.lock()) folder->handleObjectContentChangedEventWithFileHandle(handle);
}

}  // namespace TarnwellCore
