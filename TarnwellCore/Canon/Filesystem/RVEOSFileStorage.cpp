#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"

#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <QUuid>

namespace TarnwellCore {

RVEOSFileStorage::RVEOSFileStorage(const QByteArray& rawObject, quint32 storageId, TWLStorageSlot slot,
                                   std::weak_ptr<TWLCamera> camera)
    : storageId_(storageId), slot_(slot), camera_(std::move(camera)) {
    // StorageInfo: type, file system, access, capacity, free bytes, free images, description, label.
    auto reader = DataReader::over(rawObject);
    reader.tryReadData(4);
    if (auto access = reader.tryReadData(2)) accessCapability_ = quint16(quint8((*access)[0]) | (quint8((*access)[1]) << 8));
    if (auto v = reader.tryReadData(8)) capacity_ = DataReader::over(*v).readEightByteLittleEndianInt<quint64>();
    if (auto v = reader.tryReadData(8)) freeSpace_ = DataReader::over(*v).readEightByteLittleEndianInt<quint64>();
    reader.tryReadData(4);
    description_ = reader.tryReadPTPString().value_or(QString());
    label_ = reader.tryReadPTPString().value_or(QString());
}

void RVEOSFileStorage::updateFromStorage(const RVEOSFileStorage& other) {
    accessCapability_ = other.accessCapability_;
    capacity_ = other.capacity_;
    freeSpace_ = other.freeSpace_;
    description_ = other.description_;
    label_ = other.label_;
    slot_ = other.slot_;
}

QString RVEOSFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    observers_.insert(token, std::move(observer));
    return token;
}

void RVEOSFileStorage::removeFileSystemObserverWithToken(const QString& token) { observers_.remove(token); }

}  // namespace TarnwellCore
