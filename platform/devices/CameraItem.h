#pragma once
// One object of a camera's catalog: a file or a folder (a PTP association),
// as read with GetObjectInfo. Items are made and changed on the main queue.

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

class CameraDevice;
class CameraItem;
using CameraItemPtr = std::shared_ptr<CameraItem>;

class CameraItem {
public:
    static constexpr quint16 associationFormat = 0x3001;

    // Parses an ObjectInfo data set; none when it is cut short.
    static CameraItemPtr fromObjectInfo(quint32 handle, const QByteArray& objectInfo);

    bool isFolder() const { return format == associationFormat; }
    // The folder holding the item, none at the top of a storage.
    CameraItemPtr parentFolder() const { return parent.lock(); }
    std::shared_ptr<CameraDevice> device() const { return owner.lock(); }

    quint32 handle = 0;
    quint32 storageId = 0;
    quint32 parentHandle = 0;
    quint16 format = 0;
    quint16 protectionStatus = 0;
    quint64 size = 0;
    quint16 thumbFormat = 0;
    quint32 thumbSize = 0;
    std::optional<QString> name;
    QDateTime dateCreated;
    bool isLocked() const { return protectionStatus != 0; }
    // The type identifier of the object format; empty when unknown.
    QString uti() const;

    std::weak_ptr<CameraItem> parent;
    std::weak_ptr<CameraDevice> owner;
    // A folder's items, in catalog order.
    QList<CameraItemPtr> contents;
};

}  // namespace platform
