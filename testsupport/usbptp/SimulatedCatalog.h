#pragma once
// A camera's objects as a PTP responder serves them: GetStorageIDs,
// GetObjectHandles, GetObjectInfo, GetPartialObject (byte i of a file is
// i & 0xFF) and DeleteObject (0x200D for a protected object).

#include "testsupport/usbptp/PTPResponder.h"

#include <QList>
#include <memory>
#include <mutex>

namespace testsupport {

struct CatalogObject {
    quint32 handle = 0, storage = 0, parent = 0;
    quint16 format = 0x3801;
    QString name;
    quint16 protection = 0;
    quint32 size = 0;
};

class SimulatedCatalog {
public:
    static constexpr quint16 folderFormat = 0x3001;

    explicit SimulatedCatalog(QList<CatalogObject> objects = {});
    // The responder's handlers share the objects, so they outlive this object.
    void serve(PTPResponder& responder);
    void add(const CatalogObject& object);
    QList<CatalogObject> objects() const;

    static QByteArray objectInfo(const CatalogObject& object);
    static QByteArray u32Array(const QList<quint32>& values);

private:
    struct State {
        std::mutex mutex;
        QList<CatalogObject> objects;
    };
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
