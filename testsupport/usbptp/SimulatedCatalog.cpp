/*
 * Serves an in-memory list of objects through handlers installed on a PTPResponder, and encodes
 * the little-endian datasets they return. The handlers and the catalog share one State, so an
 * object added after serve() shows up in the next answer and a deletion by the host shows up in
 * objects(). Reading handlers work on a snapshot taken under the lock; deletion works on the
 * shared list itself.
 */
#include "testsupport/usbptp/SimulatedCatalog.h"

#include <QtEndian>

namespace testsupport {

namespace {
// The type of the argument decides how many bytes are written, so literals must be cast to the
// width of their field.
template <typename T>
void put(QByteArray& b, T v) {
    QByteArray raw(sizeof(v), '\0');
    qToLittleEndian(v, reinterpret_cast<uchar*>(raw.data()));
    b += raw;
}
void putString(QByteArray& b, const QString& text) {
    if (text.isEmpty()) return put(b, quint8(0));
    // The count includes the terminating zero, so "ab" is written as 3 and three 16-bit units, 7
    // bytes in all. It is one byte, which limits a text to 254 units.
    put(b, quint8(text.size() + 1));
    for (QChar c : text) put(b, quint16(c.unicode()));
    put(b, quint16(0));
}
}  // namespace

QByteArray SimulatedCatalog::objectInfo(const CatalogObject& o) {
    QByteArray b;
    put(b, o.storage);
    put(b, o.format);
    put(b, o.protection);
    put(b, o.size);
    put(b, quint16(0));
    put(b, quint32(0));
    // The fields carry no tags, so a reader finds them by position alone: with these 20 bytes the
    // parent starts at byte 38.
    for (int i = 0; i < 5; ++i) put(b, quint32(0));
    put(b, o.parent);
    put(b, quint16(o.format == folderFormat ? 1 : 0));
    put(b, quint32(0));
    put(b, quint32(0));
    putString(b, o.name);
    putString(b, QStringLiteral("20260102T030405"));
    putString(b, {});
    return b;
}

QByteArray SimulatedCatalog::u32Array(const QList<quint32>& values) {
    QByteArray b;
    put(b, quint32(values.size()));
    for (auto v : values) put(b, v);
    return b;
}

SimulatedCatalog::SimulatedCatalog(QList<CatalogObject> objects) : state_(std::make_shared<State>()) {
    state_->objects = std::move(objects);
}

void SimulatedCatalog::add(const CatalogObject& object) {
    std::lock_guard lock(state_->mutex);
    state_->objects << object;
}

QList<CatalogObject> SimulatedCatalog::objects() const {
    std::lock_guard lock(state_->mutex);
    return state_->objects;
}

void SimulatedCatalog::serve(PTPResponder& responder) {
    using Reply = PTPResponder::Reply;
    auto state = state_;
    auto objects = [state] {
        std::lock_guard lock(state->mutex);
        return state->objects;
    };
    responder.setHandler(0x1004, [state, objects](const PTPResponder::Request&) {
        QList<quint32> storages;
        for (const auto& o : objects())
            if (!storages.contains(o.storage)) storages << o.storage;
        return Reply::withData(u32Array(storages));
    });
    // Only the storage parameter selects, and it is compared literally. A missing parameter reads
    // as 0 here and in the other handlers.
    responder.setHandler(0x1007, [state, objects](const PTPResponder::Request& r) {
        QList<quint32> handles;
        for (const auto& o : objects())
            if (o.storage == r.params.value(0)) handles << o.handle;
        return Reply::withData(u32Array(handles));
    });
    responder.setHandler(0x1008, [state, objects](const PTPResponder::Request& r) {
        for (const auto& o : objects())
            if (o.handle == r.params.value(0)) return Reply::withData(objectInfo(o));
        return Reply::withCode(0x2009);
    });
    responder.setHandler(0x101B, [state, objects](const PTPResponder::Request& r) {
        for (const auto& o : objects()) {
            if (o.handle != r.params.value(0)) continue;
            const quint32 offset = r.params.value(1);
            // The offset is checked first because the unsigned subtraction would wrap past the
            // end. With size 10, offset 8 and a requested length of 5, two bytes go out, 8 and 9.
            const quint32 length = offset >= o.size ? 0 : std::min(r.params.value(2), o.size - offset);
            QByteArray data(length, Qt::Uninitialized);
            for (quint32 i = 0; i < length; ++i) data[i] = char((offset + i) & 0xFF);
            return Reply::withData(data);
        }
        return Reply::withCode(0x2009);
    });
    responder.setHandler(0x100B, [state, objects](const PTPResponder::Request& r) {
        // Finding and removing share one lock, so the index stays valid; calling objects() in here
        // would lock the mutex twice.
        std::lock_guard lock(state->mutex);
        for (qsizetype i = 0; i < state->objects.size(); ++i) {
            if (state->objects[i].handle != r.params.value(0)) continue;
            if (state->objects[i].protection) return Reply::withCode(0x200D);
            state->objects.removeAt(i);
            return Reply::ok();
        }
        return Reply::withCode(0x2009);
    });
}

}  // namespace testsupport
