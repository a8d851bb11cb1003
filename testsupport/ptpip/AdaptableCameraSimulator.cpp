/*
 * Plays a camera on top of PTPIPCameraSimulator, with its properties, stored objects and transfer
 * buffer held in memory. handle() first gives an answer planted by failNext(), then serves the
 * operation itself, and passes codes it does not know to the base class. The setters and handle()
 * share this state under m_, and events go out after the lock is released. A shot can take two
 * paths: InitiateCapture stores its files as objects with handles and announces them, while
 * opShutter puts them into the buffer, where the host reads them one by one through
 * bufferObjectHandle.
 */
#include "testsupport/ptpip/AdaptableCameraSimulator.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace testsupport {

using TarnwellCore::DataWriter;

namespace {

// PTP's own data type codes: they go unchanged into the descriptions and select the encoding of a
// value.
constexpr uint16_t u16Type = 0x0004, u8Type = 0x0002, s16Type = 0x0003, u32Type = 0x0006;

QByteArray encode(uint16_t type, const QVariant& v) {
    return TarnwellCore::PTP::encode(static_cast<TarnwellCore::PTP::DataType>(type), v);
}

PTPIPCameraSimulator::Reply responseCode(uint16_t code) {
    PTPIPCameraSimulator::Reply r;
    r.code = code;
    return r;
}

}  // namespace

AdaptableCameraSimulator::AdaptableCameraSimulator(Options options) : PTPIPCameraSimulator(std::move(options)) {
    // An entry gives code, type, whether the host may set it, current value and allowed values. An
    // empty list means that a set is not checked against a list and that the description carries
    // none.
    auto add = [this](Property p) { properties_[p.code] = std::move(p); };
    add({propExposureMode, u16Type, true, QVariant::fromValue<quint16>(1),
         {QVariant::fromValue<quint16>(1), QVariant::fromValue<quint16>(2)}});
    add({propISO, u16Type, true, QVariant::fromValue<quint16>(100), {}});
    add({propFNumber, u16Type, true, QVariant::fromValue<quint16>(560),
         {QVariant::fromValue<quint16>(280), QVariant::fromValue<quint16>(400), QVariant::fromValue<quint16>(560),
          QVariant::fromValue<quint16>(800)}});
    add({propExposureBias, s16Type, true, QVariant::fromValue<qint16>(0), {}});
    add({propBattery, u8Type, false, QVariant::fromValue<quint8>(80), {}});
    add({propBufferState, u16Type, false, QVariant::fromValue<quint16>(0), {}});
    add({propRecording, u8Type, false, QVariant::fromValue<quint8>(0), {}});
    add({propVideoTimer, u32Type, false, QVariant::fromValue<quint32>(0), {}});
    add({propCommandCategories, u8Type, false, QVariant::fromValue<quint8>(3), {}});
    // Needs both the exposure mode and the ISO entry, so it runs after they are added; it fills
    // the list that was left empty above.
    updateAllowedISO();
    const QByteArray jpeg = jpegImage(640, 480);
    // The two files are one picture as a JPEG and as a raw-like file. Their handle stays 0 here
    // because InitiateCapture gives its copies handles of their own.
    nextShot_ = {{0, QStringLiteral("IMG_0001.JPG"), 0x3801, jpeg},
                 {0, QStringLiteral("IMG_0001.ARW"), 0x3000, rawLikeImage(jpeg)}};
    liveViewFrame_ = jpegImage(320, 240, 60);
}

QByteArray AdaptableCameraSimulator::jpegImage(int width, int height, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

QByteArray AdaptableCameraSimulator::rawLikeImage(const QByteArray& embeddedJpeg) {
    // II*, IFD0 at 8: the embedded JPEG as a JPEG-compressed strip with its size.
    const QSize size = QImage::fromData(embeddedJpeg).size();
    DataWriter w;
    w.writeData("II").writeU16(42).writeU32(8);
    // Header 8, entry count 2, five entries of 12 and the next-IFD offset 4 make 74, where the
    // JPEG starts. An added entry changes the 5 here and in the count written below.
    const uint32_t jpegOffset = 8 + 2 + 5 * 12 + 4;
    w.writeU16(5);
    // An entry is tag, type, count and value, in ascending order of tags as TIFF requires: width,
    // height, compression, strip offset, strip length.
    w.writeU16(256).writeU16(4).writeU32(1).writeU32(uint32_t(size.width()));
    w.writeU16(257).writeU16(4).writeU32(1).writeU32(uint32_t(size.height()));
    // Type 3 is a 16-bit value, so the 6 for JPEG compression fills half of the four-byte value
    // field and a zero pads the rest. Without the padding the entries after it would shift.
    w.writeU16(259).writeU16(3).writeU32(1).writeU16(6).writeU16(0);
    w.writeU16(273).writeU16(4).writeU32(1).writeU32(jpegOffset);
    w.writeU16(279).writeU16(4).writeU32(1).writeU32(uint32_t(embeddedJpeg.size()));
    // A next-IFD offset of zero ends the chain.
    w.writeU32(0);
    w.writeData(embeddedJpeg);
    return w.take();
}

// Until this is called the property is missing from deviceInfo() and from the descriptions. No
// event is sent, and a repeated call puts the value back to 167.
void AdaptableCameraSimulator::addShutterSpeed() {
    std::lock_guard lock(m_);
    properties_[propShutterSpeed] = {propShutterSpeed, u32Type, true, QVariant::fromValue<quint32>(167),
                                     {QVariant::fromValue<quint32>(10000), QVariant::fromValue<quint32>(333),
                                      QVariant::fromValue<quint32>(167), QVariant::fromValue<quint32>(80)}};
}

void AdaptableCameraSimulator::setAllowedValues(uint16_t code, QList<QVariant> allowed) {
    std::lock_guard lock(m_);
    auto& p = properties_[code];
    p.allowed = std::move(allowed);
    // Keeps the current value inside the list: with 560 current and 280 and 400 allowed it becomes
    // 280. An empty list leaves it alone. The host is not told by an event.
    if (!p.allowed.isEmpty() && !p.allowed.contains(p.current)) p.current = p.allowed.first();
}

// Rebuilds the ISO list from the exposure mode. It takes no lock: handle() already holds m_ when
// it calls this, and the constructor calls it before the object is in use.
void AdaptableCameraSimulator::updateAllowedISO() {
    auto& iso = properties_[propISO];
    iso.allowed.clear();
    if (properties_[propExposureMode].current.value<quint16>() == 2) iso.allowed << QVariant::fromValue<quint16>(0xFFFF);
    for (quint16 v : {100, 200, 400, 800}) iso.allowed << QVariant::fromValue<quint16>(v);
    // Going from mode 2 back to mode 1 with 0xFFFF current takes that value out of the list, so
    // ISO falls back to 100. A value such as 400 is in both lists and survives the change.
    if (!iso.allowed.contains(iso.current)) iso.current = iso.allowed.first();
}

QByteArray AdaptableCameraSimulator::devicePropDesc(const Property& p) {
    DataWriter w;
    w.writeU16(p.code).writeU16(p.dataType).writeU8(p.settable ? 1 : 0);
    // The default repeats the current value and so moves with it; a host cannot learn a fixed
    // default from it.
    w.writeData(encode(p.dataType, p.current));  // factory default
    w.writeData(encode(p.dataType, p.current));
    // The form flag is 0 for no restriction and 2 for an enumeration, which is followed by a
    // 16-bit count and the values.
    if (p.allowed.isEmpty()) {
        w.writeU8(0);
    } else {
        w.writeU8(2).writeU16(uint16_t(p.allowed.size()));
        for (const auto& v : p.allowed) w.writeData(encode(p.dataType, v));
    }
    return w.take();
}

QByteArray AdaptableCameraSimulator::objectInfoDataset(const Object& object) {
    DataWriter w;
    w.writeU32(storageId).writeU16(object.format).writeU16(0).writeU32(uint32_t(object.bytes.size()));
    w.writeU16(0).writeU32(0).writeU32(0).writeU32(0);  // no thumbnail
    // These dimensions are fixed whatever picture the object holds. Format, byte count and file
    // name are what comes from the object.
    w.writeU32(640).writeU32(480).writeU32(24).writeU32(0).writeU16(0).writeU32(0).writeU32(0);
    w.writePTPString(object.fileName).writePTPString(QStringLiteral("20261214T120000"));
    w.writePTPString(QString()).writePTPString(QString());
    return w.take();
}

QByteArray AdaptableCameraSimulator::deviceInfo() const {
    DataWriter w;
    w.writeU16(100).writeU32(0).writeU16(100).writePTPString(QString()).writeU16(0);
    // Written by hand beside the switch in handle(): an operation newly served there has to be
    // added here too, or the host is not told of it.
    const QList<quint16> ops{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008, 0x1009, 0x100E, 0x1014, 0x1015, 0x1016, 0x101B,
                             opGetAllPropertyDescriptions, opShutter, opAutoFocus, opLiveViewFrame, opStartVideo,
                             opEndVideo, opSetCommandCategories, opStepUp, opStepDown};
    const QList<quint16> events{eventObjectAdded, eventObjectRemoved, eventPropertyChanged, eventCaptureComplete};
    QList<quint16> props;
    for (const auto& [code, p] : properties_) props << code;
    // Announced although the constructor gives it no entry, so allDescriptions() leaves it out and
    // a request for its description gets 0x200A.
    props << propUndescribed;
    auto list = [&w](const QList<quint16>& l) {
        w.writeArray<quint32>(l, [](DataWriter& d, quint16 v) { d.writeU16(v); });
    };
    list(ops);
    list(events);
    list(props);
    // The capture formats are empty; the image formats after them are the two that the default
    // shot uses.
    list({});
    list({0x3801, 0x3000});
    w.writePTPString(QStringLiteral("Tarnwell")).writePTPString(QStringLiteral("Adaptable Sim"));
    w.writePTPString(QStringLiteral("1.0")).writePTPString(QStringLiteral("SIM-0001"));
    return w.take();
}

QByteArray AdaptableCameraSimulator::allDescriptions() const {
    DataWriter w;
    w.writeU32(uint32_t(properties_.size()));
    for (const auto& [code, p] : properties_) w.writeData(devicePropDesc(p));
    return w.take();
}

// The event names no property, so the host has to read values again to find out what changed. The
// callers here release m_ first.
void AdaptableCameraSimulator::changed() { sendEvent(Channel::Event, eventPropertyChanged); }

void AdaptableCameraSimulator::setShotObjects(QList<Object> objects) {
    std::lock_guard lock(m_);
    nextShot_ = std::move(objects);
}

// Queued shots are used up in order, one per capture, ahead of the list from setShotObjects(),
// which serves again whenever the queue is empty.
void AdaptableCameraSimulator::queueShotObjects(QList<Object> objects) {
    std::lock_guard lock(m_);
    queuedShots_ << std::move(objects);
}

uint32_t AdaptableCameraSimulator::addObject(Object object) {
    uint32_t handle;
    {
        std::lock_guard lock(m_);
        // The handle goes into the object and into a local, because the object is moved away and
        // the event is sent after the lock is gone.
        handle = object.handle = nextHandle_++;
        objects_[handle] = std::move(object);
    }
    sendEvent(Channel::Event, eventObjectAdded, {handle});
    return handle;
}

void AdaptableCameraSimulator::removeObject(uint32_t handle) {
    {
        std::lock_guard lock(m_);
        // Erasing an unknown handle does nothing, yet the event below is sent all the same.
        objects_.erase(handle);
    }
    sendEvent(Channel::Event, eventObjectRemoved, {handle});
}

QVariant AdaptableCameraSimulator::propertyValue(uint16_t code) const {
    std::lock_guard lock(m_);
    auto it = properties_.find(code);
    return it == properties_.end() ? QVariant() : it->second.current;
}

void AdaptableCameraSimulator::changeProperty(uint16_t code, const QVariant& value) {
    {
        std::lock_guard lock(m_);
        // Stored as given, without the checks a set by the host goes through, so a property the
        // host may not set, such as the battery, can be changed here.
        properties_[code].current = value;
    }
    changed();
}

void AdaptableCameraSimulator::setLiveViewBusyAnswers(int count) {
    std::lock_guard lock(m_);
    busyAnswers_ = count;
}

int AdaptableCameraSimulator::liveViewFramesServed() const {
    std::lock_guard lock(m_);
    return framesServed_;
}

// Works once, for the next request of that operation. A second call for the same operation before
// then replaces the code.
void AdaptableCameraSimulator::failNext(uint16_t operation, uint16_t code) {
    std::lock_guard lock(m_);
    failNext_[operation] = code;
}

void AdaptableCameraSimulator::setIgnoresSets(bool ignore) {
    std::lock_guard lock(m_);
    ignoresSets_ = ignore;
}

void AdaptableCameraSimulator::setPartialReadDelay(platform::Clock::Duration delay) {
    std::lock_guard lock(m_);
    partialReadDelay_ = delay;
}

void AdaptableCameraSimulator::setPartialObjectShortfall(int bytes) {
    std::lock_guard lock(m_);
    shortfall_ = bytes;
}

PTPIPCameraSimulator::Reply AdaptableCameraSimulator::handle(const Request& request) {
    std::unique_lock lock(m_);
    // Comes before any other work, so a planted failure leaves properties, objects and buffer
    // untouched. It also covers operations that the base class would answer.
    if (auto it = failNext_.find(request.code); it != failNext_.end()) {
        const uint16_t code = it->second;
        failNext_.erase(it);
        return responseCode(code);
    }
    // A missing parameter reads as 0.
    const uint32_t p1 = request.params.value(0, 0);
    switch (request.code) {
    case 0x1001:
        return Reply::withData(deviceInfo());
    case opGetAllPropertyDescriptions:
        return Reply::withData(allDescriptions());
    case 0x1004: {
        DataWriter w;
        w.writeU32(1).writeU32(storageId);
        return Reply::withData(w.take());
    }
    case 0x1005: {  // GetStorageInfo: a card of 32 GiB, half free
        if (p1 != storageId) return responseCode(0x2008);  // invalid storage id
        DataWriter w;
        w.writeU16(4).writeU16(3).writeU16(0);  // removable RAM, DCF, read-write
        // The sizes are widened before the shift because 32 << 30 does not fit in 32 bits.
        // 0xFFFFFFFF leaves the number of free images unstated.
        w.writeU64(uint64_t(32) << 30).writeU64(uint64_t(16) << 30).writeU32(0xFFFFFFFF);
        w.writePTPString(QStringLiteral("SD")).writePTPString(QString());
        return Reply::withData(w.take());
    }
    case 0x1014:  // GetDevicePropDesc
    case 0x1015: {  // GetDevicePropValue
        auto it = properties_.find(uint16_t(p1));
        if (it == properties_.end()) return responseCode(0x200A);  // property not supported
        if (request.code == 0x1014) return Reply::withData(devicePropDesc(it->second));
        return Reply::withData(encode(it->second.dataType, it->second.current));
    }
    case 0x100E: {  // InitiateCapture: the shot's files go on the card, each announced, then the capture completes
        QList<uint32_t> added;
        // The loop works on copies, so nextShot_ stays whole for the captures after this one.
        for (auto o : queuedShots_.isEmpty() ? nextShot_ : queuedShots_.takeFirst()) {
            o.handle = nextHandle_++;
            added << o.handle;
            objects_[o.handle] = std::move(o);
        }
        // By now the whole shot is stored, so a host that reacts to the first event finds all of
        // its files. The events go out before the reply is returned.
        lock.unlock();
        for (uint32_t handle : added) sendEvent(Channel::Event, eventObjectAdded, {handle});
        sendEvent(Channel::Event, eventCaptureComplete, {request.transactionId});
        return Reply::ok();
    }
    case 0x1007: {
        DataWriter w;
        w.writeU32(uint32_t(objects_.size()));
        for (const auto& [handle, o] : objects_) w.writeU32(handle);
        return Reply::withData(w.take());
    }
    case 0x1008: {
        // This one handle stands for whatever is at the front of the buffer. Asking for its info
        // does not remove it.
        if (p1 == bufferObjectHandle) {
            if (buffer_.isEmpty()) return responseCode(0x2009);  // invalid object handle
            return Reply::withData(objectInfoDataset(buffer_.first()));
        }
        auto it = objects_.find(p1);
        if (it == objects_.end()) return responseCode(0x2009);
        return Reply::withData(objectInfoDataset(it->second));
    }
    case 0x1009: {
        auto it = objects_.find(p1);
        if (it == objects_.end()) return responseCode(0x2009);
        return Reply::withData(it->second.bytes);
    }
    case 0x101B: {  // GetPartialObject: handle, offset, length
        const uint32_t offset = request.params.value(1, 0), length = request.params.value(2, 0);
        QByteArray* bytes = nullptr;
        if (p1 == bufferObjectHandle && !buffer_.isEmpty()) bytes = &buffer_.first().bytes;
        else if (auto it = objects_.find(p1); it != objects_.end()) bytes = &it->second.bytes;
        if (!bytes) return responseCode(0x2009);
        QByteArray chunk = bytes->mid(offset, length);
        // Judged before the shortfall is cut off. With 1000 bytes, offset 800 and length 500 the
        // chunk is 200 bytes and reaches the end; a shortfall of 50 then sends 150, and it still
        // counts as the last read.
        const bool last = qsizetype(offset) + chunk.size() >= bytes->size();
        if (shortfall_ > 0) chunk.chop(std::min<qsizetype>(shortfall_, chunk.size()));
        // Reading the end of the buffer's front object takes it out of the
        // buffer, without an event: the host looks again by itself.
        if (last && p1 == bufferObjectHandle) {
            // `bytes` points into the removed object and must not be used after this; the chunk
            // holds its own data.
            buffer_.removeFirst();
            // The top bit is set while objects wait and the low bits count them: one left gives
            // 0x8001, none gives 0.
            properties_[propBufferState].current =
                QVariant::fromValue<quint16>(buffer_.isEmpty() ? 0 : quint16(0x8000 | buffer_.size()));
        }
        Reply reply = Reply::withData(chunk);
        reply.delay = partialReadDelay_;
        return reply;
    }
    case 0x1016: {  // SetDevicePropValue: code; the value as data
        auto it = properties_.find(uint16_t(p1));
        if (it == properties_.end()) return responseCode(0x200A);  // property not supported
        Property& p = it->second;
        if (!p.settable) return responseCode(0x200D);  // access denied
        QVariant value;
        // Data that cannot be read as the property's type throws, and the host gets an error code
        // instead of the exception leaving handle().
        try {
            auto reader = TarnwellCore::DataReader(request.dataOut);
            value = TarnwellCore::PTP::readPTPValue(reader, static_cast<TarnwellCore::PTP::DataType>(p.dataType));
        } catch (const std::exception&) {
            return responseCode(0x201C);  // invalid property value
        }
        if (!p.allowed.isEmpty() && !p.allowed.contains(value)) return responseCode(0x201C);
        // Comes after the checks, so a bad value is still refused. A good one is acknowledged but
        // not stored, and no event follows.
        if (ignoresSets_) return Reply::ok();
        p.current = value;
        // Done before the event, so a host that reads again finds the new mode and its ISO list
        // together.
        if (p.code == propExposureMode) updateAllowedISO();
        lock.unlock();
        changed();
        return Reply::ok();
    }
    case opStepUp:
    case opStepDown: {
        auto it = properties_.find(uint16_t(p1));
        // Stepping is for signed 16-bit properties, such as the exposure bias; other types are
        // answered like an unknown code.
        if (it == properties_.end() || it->second.dataType != s16Type) return responseCode(0x200A);
        // Two steps up from 0 give 666 and one down again gives 333. The allowed list is not
        // consulted.
        const qint16 step = request.code == opStepUp ? 333 : -333;
        it->second.current = QVariant::fromValue<qint16>(qint16(it->second.current.value<qint16>() + step));
        lock.unlock();
        changed();
        return Reply::ok();
    }
    case opShutter:
        if (p1 == 2) {  // released: the shot lands in the buffer
            for (auto o : queuedShots_.isEmpty() ? nextShot_ : queuedShots_.takeFirst()) buffer_ << o;
            // The default shot of two files in an empty buffer gives 0x8002. The files get no
            // handles and no added event, so this property is how the host learns of them.
            properties_[propBufferState].current = QVariant::fromValue<quint16>(quint16(0x8000 | buffer_.size()));
            lock.unlock();
            changed();
        }
        return Reply::ok();
    case opAutoFocus:
        return Reply::ok();
    case opLiveViewFrame:
        if (busyAnswers_ > 0) {
            // A refused request uses up one busy answer and is not counted in framesServed_.
            --busyAnswers_;
            return responseCode(0x2019);
        }
        ++framesServed_;
        return Reply::withData(liveViewFrame_);
    case opStartVideo:
    case opEndVideo:
        properties_[propRecording].current = QVariant::fromValue<quint8>(request.code == opStartVideo ? 1 : 0);
        // Starting and ending both put the timer back to zero.
        properties_[propVideoTimer].current = QVariant::fromValue<quint32>(0);
        lock.unlock();
        changed();
        return Reply::ok();
    case opSetCommandCategories:
        properties_[propCommandCategories].current = QVariant::fromValue<quint8>(quint8(p1));
        lock.unlock();
        changed();
        return Reply::ok();
    default:
        // Releases m_ so that the base class answers without it being held.
        lock.unlock();
        return PTPIPCameraSimulator::handle(request);
    }
}

}  // namespace testsupport
