// The camera device's catalog: storages, object handles and object infos,
// read once the session opens and followed through ObjectAdded/Removed.

#include "platform/devices/CameraDevice.h"

#include <QtEndian>

namespace platform {

namespace {

// PTP operation codes. They go into the code field of a command container, and each one decides
// how many parameters `command` has to be given and what the data phase holds.
constexpr quint16 getStorageIds = 0x1004;
constexpr quint16 getObjectHandles = 0x1007;
constexpr quint16 getObjectInfo = 0x1008;
constexpr quint16 getThumb = 0x100A;
constexpr quint16 deleteObject = 0x100B;
constexpr quint16 getPartialObject = 0x101B;
// A catalog larger than this is cut (a peer-filled array).
constexpr quint32 maxArrayLength = 1u << 20;
// Once this many events wait, `catalogEvent` drops further ones, so a camera that keeps sending
// during a long catalog read cannot grow the queue without limit.
constexpr std::size_t maxPendingEvents = 4096;
// `nextCatalogEvent` takes any other code for a removal, which holds because `deliverEvent`
// forwards just 0x4002 and 0x4003.
constexpr quint16 objectAddedEvent = 0x4002;

// A cursor over a little-endian PTP dataset. Failure is sticky: after one read past the end the
// later reads return zeros and leave the position alone, so a caller can read a run of fields and
// test `ok()` once at the end.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : b_(bytes) {}
    bool ok() const { return ok_; }
    template <typename T>
    T read() {
        // The size is tested before the bytes are touched. With 3 bytes left, a `quint32` read
        // fails, returns 0 and does not consume the 3 bytes.
        if (!ok_ || pos_ + qsizetype(sizeof(T)) > b_.size()) {
            ok_ = false;
            return T{};
        }
        const T v = qFromLittleEndian<T>(reinterpret_cast<const uchar*>(b_.constData()) + pos_);
        pos_ += sizeof(T);
        return v;
    }
    // A PTP string: a count of UTF-16 units (the terminator included), then the units.
    std::optional<QString> string() {
        const quint8 count = read<quint8>();
        // A count of zero is a valid absent string: the result is nullopt but `ok()` stays true. A
        // string cut short also gives nullopt but clears `ok_`, so callers who care must ask
        // `ok()`.
        if (!ok_ || count == 0) return std::nullopt;
        if (pos_ + 2 * qsizetype(count) > b_.size()) {
            ok_ = false;
            return std::nullopt;
        }
        QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(b_.constData() + pos_), count);
        // A count of 4 holding "ABC" and its terminator moves on by 8 bytes after the count byte.
        // The loop below then strips the terminator, which the explicit length made part of the
        // string.
        pos_ += 2 * count;
        while (!s.isEmpty() && s.back() == QChar(0)) s.chop(1);
        return s;
    }
    // Reads a 32-bit count and then that many 32-bit values. The result is either the whole array
    // or an empty list with `ok_` cleared; a partial array is not returned.
    QList<quint32> array() {
        QList<quint32> out;
        const quint32 n = read<quint32>();
        // The count comes from the camera, so it is checked against both the limit and the bytes
        // present before `reserve` allocates for it. A count of 3 needs 12 more bytes.
        if (!ok_ || n > maxArrayLength || pos_ + 4 * qsizetype(n) > b_.size()) {
            ok_ = false;
            return out;
        }
        out.reserve(n);
        for (quint32 i = 0; i < n; ++i) out << read<quint32>();
        return out;
    }

private:
    // Held by reference: the byte array must outlive the reader. The callers here read from a
    // callback or function argument within its own scope.
    const QByteArray& b_;
    qsizetype pos_ = 0;
    bool ok_ = true;
};

// Builds a command container: length, type 1, operation code, transaction id, then the parameters.
// The id stays zero because `startNext` writes the wire id over it. One parameter gives 16 bytes,
// and the length field says 16.
QByteArray command(quint16 code, const QList<quint32>& params) {
    QByteArray b(12 + 4 * params.size(), '\0');
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian(quint32(b.size()), p);
    qToLittleEndian(quint16(1), p + 4);
    qToLittleEndian(code, p + 6);
    for (qsizetype i = 0; i < params.size(); ++i) qToLittleEndian(params[i], p + 12 + 4 * i);
    return b;
}

// True when the transfer worked and the camera answered OK. A refusal arrives as a normal response
// without an `error`, so testing `error` alone would miss it. The size test covers the two bytes
// of the response code at offset 6.
bool succeeded(const QByteArray& response, const std::optional<Error>& error) {
    return !error && response.size() >= 8 &&
           qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(response.constData()) + 6) == 0x2001;
}

}  // namespace

// Decodes an ObjectInfo dataset by reading its fields strictly in order. Fields that are not kept
// must still be read, since they move the cursor: the parent handle lies at offset 38 and the name
// at 52, and dropping one of the skipped reads would shift what follows.
CameraItemPtr CameraItem::fromObjectInfo(quint32 handle, const QByteArray& objectInfo) {
    Reader r(objectInfo);
    auto item = std::make_shared<CameraItem>();
    item->handle = handle;
    item->storageId = r.read<quint32>();
    item->format = r.read<quint16>();
    item->protectionStatus = r.read<quint16>();
    item->size = r.read<quint32>();
    item->thumbFormat = r.read<quint16>();
    item->thumbSize = r.read<quint32>();
    for (int i = 0; i < 5; ++i) r.read<quint32>();  // thumb and image sizes, bit depth
    item->parentHandle = r.read<quint32>();
    r.read<quint16>();  // association type
    r.read<quint32>();  // association description
    r.read<quint32>();  // sequence number
    item->name = r.string();
    // Tested before the date is read, so a dataset cut short up to the name gives null, while a
    // missing or damaged date still gives an item. An object without a name passes too, as a zero
    // count is no failure.
    if (!r.ok()) return nullptr;
    if (const auto date = r.string()) {
        // The first 15 characters are the date and time to the second; fractions and a zone suffix
        // are cut off. "20240131T101500.0" is parsed as "20240131T101500", and text that does not
        // fit the pattern gives an invalid QDateTime.
        item->dateCreated = QDateTime::fromString(date->left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    }
    return item;
}

// Maps the PTP object format code to a uniform type identifier. A format outside the table gives a
// null string, which callers have to expect.
QString CameraItem::uti() const {
    switch (format) {
    case associationFormat: return QStringLiteral("public.folder");
    case 0x3801: return QStringLiteral("public.jpeg");
    case 0x380D: return QStringLiteral("public.tiff");
    case 0x380B: return QStringLiteral("public.png");
    case 0x3800: return QStringLiteral("public.image");
    case 0xB101: return QStringLiteral("public.camera-raw-image");
    case 0x300A: return QStringLiteral("public.avi");
    case 0x300B: return QStringLiteral("public.mpeg");
    case 0x300D: return QStringLiteral("com.apple.quicktime-movie");
    case 0xB982: return QStringLiteral("public.mpeg-4");
    default: return {};
    }
}

// Working state of one catalog read, shared by its asynchronous steps. The results stay here until
// the last step, so the device's own lists do not change while the camera is still being asked.
struct CameraDevice::CatalogRead {
    std::function<void()> done;
    QList<quint32> storages;
    QList<quint32> handles;
    QList<CameraItemPtr> items;
};

// Filters the flat item list, so files come from any folder depth, in the order they were
// inserted.
QList<CameraItemPtr> CameraDevice::mediaFiles() const {
    QList<CameraItemPtr> files;
    for (const auto& item : items_)
        if (!item->isFolder()) files << item;
    return files;
}

// A linear search that returns null for an unknown handle. It serves as the parent lookup and as
// the duplicate test for events.
CameraItemPtr CameraDevice::itemWithHandle(quint32 handle) const {
    for (const auto& item : items_)
        if (item->handle == handle) return item;
    return nullptr;
}

// Asks for one object's info and passes the decoded item on, or null when the transfer failed, the
// camera refused or the dataset was too short. `done` runs on the main queue, like the command
// completions it sits on.
void CameraDevice::readObjectInfo(quint32 handle, std::function<void(CameraItemPtr)> done) {
    requestSendPTPCommand(command(getObjectInfo, {handle}), std::nullopt,
                          [handle, done = std::move(done)](const QByteArray& in, const QByteArray& response,
                                                           const std::optional<Error>& error) {
                              done(succeeded(response, error) ? CameraItem::fromObjectInfo(handle, in) : nullptr);
                          });
}

// Reads the catalog as a chain of commands: storage ids, then the handles of each storage, then
// the info of each handle, then `finishRead`. A step that fails adds nothing and the chain goes
// on, so one unreadable object or storage does not cost the rest, and `done` is still reached.
void CameraDevice::readCatalog(std::function<void()> done) {
    // Set before the first command goes out, so that `catalogEvent` keeps events that arrive
    // during the read instead of dropping them.
    catalogReading_ = true;
    auto read = std::make_shared<CatalogRead>();
    read->done = std::move(done);
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    // Steps run one after another, each on the main queue.
    auto finishRead = [weak, read] {
        if (auto self = weak.lock()) {
            // The whole tree is built before anything is reported. Objects may be listed ahead of
            // their folder, and the walk below needs final parents to put folders first.
            self->storageIds_ = read->storages;
            for (const auto& item : read->items) self->insertItem(item);
            self->catalogReading_ = false;
            self->catalogComplete_ = true;
            // Reported as the platform enumerates: each folder before what it holds.
            QList<CameraItemPtr> order;
            // Depth first, an item before its contents: a folder, its files, then the next folder.
            // Capturing by reference works because the walk ends before this block does.
            std::function<void(const QList<CameraItemPtr>&)> walk = [&](const QList<CameraItemPtr>& items) {
                for (const auto& item : items) {
                    order << item;
                    walk(item->contents);
                }
            };
            walk(self->contents_);
            // One item at a time, the percentage moving with each.
            for (qsizetype i = 0; i < order.size(); ++i) {
                // Set before the delegate call, so the delegate sees a percentage that includes
                // the item it is given. Three items give 33, 66 and 100.
                self->catalogPercent_ = int((i + 1) * 100 / order.size());
                if (auto d = self->delegate()) d->cameraDeviceDidAddItems(*self, {order[i]});
            }
            // An empty catalog skips the loop, and this line still brings it to 100.
            self->catalogPercent_ = 100;
        }
        // Outside the block above, so the caller hears back even when the device has gone. Events
        // that waited are replayed after it, which puts the catalog's completion ahead of the
        // changes that follow it.
        read->done();
        if (auto self = weak.lock()) self->nextCatalogEvent();
    };
    auto nextInfo = std::make_shared<std::function<void()>>();
    // The step refers to itself weakly, as a strong reference would be a cycle that keeps it alive
    // for good. While a command is under way, its callback holds the strong reference in `next`.
    std::weak_ptr<std::function<void()>> weakNext = nextInfo;
    *nextInfo = [weak, read, weakNext, finishRead] {
        auto self = weak.lock();
        auto next = weakNext.lock();
        if (!self || !next || read->handles.isEmpty()) return finishRead();
        const quint32 handle = read->handles.takeFirst();
        self->readObjectInfo(handle, [read, next](CameraItemPtr item) {
            if (item) read->items << item;
            (*next)();
        });
    };
    auto nextStorage = std::make_shared<std::function<void(qsizetype)>>();
    std::weak_ptr<std::function<void(qsizetype)>> weakStorage = nextStorage;
    *nextStorage = [weak, read, weakStorage, nextInfo](qsizetype index) {
        auto self = weak.lock();
        auto next = weakStorage.lock();
        if (!self || !next || index >= read->storages.size()) return (*nextInfo)();
        // The two zeros ask for objects of any format and under any parent, so one request lists a
        // storage's whole tree as a flat array.
        self->requestSendPTPCommand(
            command(getObjectHandles, {read->storages[index], 0, 0}), std::nullopt,
            [read, next, index](const QByteArray& in, const QByteArray& response, const std::optional<Error>& error) {
                if (succeeded(response, error)) {
                    Reader r(in);
                    const auto handles = r.array();
                    if (r.ok()) read->handles << handles;
                }
                (*next)(index + 1);
            });
    };
    requestSendPTPCommand(command(getStorageIds, {}), std::nullopt,
                          [read, nextStorage](const QByteArray& in, const QByteArray& response,
                                              const std::optional<Error>& error) {
                              // When this fails, `storages` stays empty, the next steps find
                              // nothing to do, and the read ends with a complete but empty
                              // catalog.
                              if (succeeded(response, error)) {
                                  Reader r(in);
                                  const auto ids = r.array();
                                  if (r.ok()) read->storages = ids;
                              }
                              (*nextStorage)(0);
                          });
}

// Links an item into both views of the catalog: the flat list `items_` and the folder tree rooted
// at `contents_`. It does not look for duplicates; `objectAdded` does that before calling.
void CameraDevice::insertItem(const CameraItemPtr& item) {
    item->owner = weak_from_this();
    items_ << item;
    CameraItemPtr parent;
    // 0 and 0xFFFFFFFF both mean the top level. A parent that is unknown so far or is not a folder
    // leaves the item at the top too, where a folder arriving later can collect it.
    if (item->parentHandle != 0 && item->parentHandle != 0xFFFFFFFF) {
        parent = itemWithHandle(item->parentHandle);
        if (parent && !parent->isFolder()) parent = nullptr;
    }
    // Items read before their folder are moved under it once it comes.
    for (qsizetype i = 0; i < contents_.size();) {
        if (item->isFolder() && contents_[i]->parentHandle == item->handle) {
            // The parent is set while the item is still at index i. `takeAt` then moves the next
            // item to i, so i advances just in the other branch. With top-level items whose
            // parents are 5, 5 and 0, folder 5 takes two at index 0 and then steps past the third.
            contents_[i]->parent = item;
            item->contents << contents_.takeAt(i);
        } else {
            ++i;
        }
    }
    if (parent) {
        item->parent = parent;
        parent->contents << item;
    } else {
        contents_ << item;
    }
}

void CameraDevice::catalogEvent(quint16 code, quint32 handle) {
    // Events while the catalog is read wait for it; without a catalog there is nothing to follow.
    if (!catalogReading_ && !catalogComplete_) return;
    if (catalogEvents_.size() >= maxPendingEvents) return;
    // Queued even when it could run at once, so events are handled in the order they came.
    catalogEvents_.emplace_back(code, handle);
    nextCatalogEvent();
}

// Starts the next queued event unless the catalog is unfinished or an object's info is being read.
// The handlers call back here when they end, which drains the queue one event at a time. If object
// 7 is added and at once removed, the removal waits until 7 has been inserted and therefore finds
// it.
void CameraDevice::nextCatalogEvent() {
    if (!catalogComplete_ || catalogEventBusy_ || catalogEvents_.empty()) return;
    // Copied out, since `pop_front` destroys the element. It is popped before the handler runs
    // because the handler may come straight back here for the next one.
    const auto [code, handle] = catalogEvents_.front();
    catalogEvents_.pop_front();
    if (code == objectAddedEvent)
        objectAdded(handle);
    else
        objectRemoved(handle);
}

void CameraDevice::objectAdded(quint32 handle) {
    // Already known, for example because the object was created during the catalog read and was
    // listed there as well.
    if (itemWithHandle(handle)) return nextCatalogEvent();
    catalogEventBusy_ = true;
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    readObjectInfo(handle, [weak](CameraItemPtr item) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared on success and failure alike; otherwise an object whose info cannot be read
        // would hold up the events behind it.
        self->catalogEventBusy_ = false;
        // The handle is looked up again because the first test was made before the camera was
        // asked.
        if (item && !self->itemWithHandle(item->handle)) {
            // An object may lie on a storage that was not there when the catalog was read.
            if (!self->storageIds_.contains(item->storageId)) self->storageIds_ << item->storageId;
            self->insertItem(item);
            if (auto d = self->delegate()) d->cameraDeviceDidAddItems(*self, {item});
        }
        self->nextCatalogEvent();
    });
}

void CameraDevice::objectRemoved(quint32 handle) {
    auto item = itemWithHandle(handle);
    if (!item) return nextCatalogEvent();
    // The object and, for a folder, everything below it.
    QList<CameraItemPtr> gone{item};
    // The list grows while it is walked, which is why it goes by index: each folder reached
    // appends its contents, level by level, until no new ones appear.
    for (qsizetype i = 0; i < gone.size(); ++i) gone << gone[i]->contents;
    for (const auto& g : gone) items_.removeOne(g);
    // Just the removed item is detached from its parent. The items below keep their places inside
    // it, so the delegate still gets an intact subtree.
    if (auto parent = item->parentFolder())
        parent->contents.removeOne(item);
    else
        contents_.removeOne(item);
    if (auto d = delegate()) d->cameraDeviceDidRemoveItems(*this, gone);
    nextCatalogEvent();
}

void CameraDevice::requestReadData(const CameraItemPtr& item, quint64 offset, quint32 length,
                                   DataCompletion completion) {
    // GetPartialObject carries the offset in 32 bits, and the cast below would wrap a larger one
    // to a wrong position. 0xFFFFFFFF still passes. The refusal is posted, so the completion does
    // not run inside this call.
    if (offset > 0xFFFFFFFFu) {
        DispatchQueue::main()->async([completion] {
            completion({}, Error(errorDomain(), EINVAL, QStringLiteral("Offset beyond 4 GiB")));
        });
        return;
    }
    requestSendPTPCommand(command(getPartialObject, {item->handle, quint32(offset), length}), std::nullopt,
                          [completion, length](const QByteArray& in, const QByteArray& response,
                                               const std::optional<Error>& error) {
                              if (error) return completion({}, error);
                              if (!succeeded(response, error))
                                  return completion({}, Error(errorDomain(), EPROTO,
                                                              QStringLiteral("The camera refused the read")));
                              // Cuts off bytes beyond the requested length. A shorter answer, as
                              // at the end of the object, is passed on as it is.
                              completion(in.left(length), std::nullopt);
                          });
}

void CameraDevice::requestThumbnailData(const CameraItemPtr& item, DataCompletion completion) {
    requestSendPTPCommand(command(getThumb, {item->handle}), std::nullopt,
                          [completion](const QByteArray& in, const QByteArray& response,
                                       const std::optional<Error>& error) {
                              if (error) return completion({}, error);
                              // An OK answer without bytes counts as no thumbnail, so a successful
                              // completion has data.
                              if (!succeeded(response, error) || in.isEmpty())
                                  return completion({}, Error(errorDomain(), ENOENT,
                                                              QStringLiteral("The camera has no thumbnail")));
                              completion(in, std::nullopt);
                          });
}

// Asks the camera first and changes the catalog once it has agreed, so a refused deletion leaves
// the lists as they were. The delegate is not called here; the completion reports the outcome.
void CameraDevice::requestDeleteItem(const CameraItemPtr& item, ErrorCompletion completion) {
    std::weak_ptr<CameraDevice> weak = weak_from_this();
    requestSendPTPCommand(command(deleteObject, {item->handle}), std::nullopt,
                          [weak, item, completion](const QByteArray&, const QByteArray& response,
                                                   const std::optional<Error>& error) {
                              if (error) return completion(error);
                              if (!succeeded(response, error))
                                  return completion(Error(errorDomain(), EACCES,
                                                          QStringLiteral("The camera refused the deletion")));
                              if (auto self = weak.lock()) {
                                  // If the camera also sends a removal event for this handle
                                  // later, `objectRemoved` no longer finds the item and passes
                                  // over it.
                                  self->items_.removeOne(item);
                                  if (auto parent = item->parentFolder())
                                      parent->contents.removeOne(item);
                                  else
                                      self->contents_.removeOne(item);
                              }
                              completion(std::nullopt);
                          });
}

}  // namespace platform
