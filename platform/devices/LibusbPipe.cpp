/*
 * Finds cameras on the USB bus, opens them and moves their data, all over one shared libusb
 * context. A hot-plug callback hands arriving cameras to their watch's serial queue, where each is
 * opened as a LibusbPipe and passed on as a CameraDevice, or refused with an errno. submit() gives
 * libusb a transfer together with the state it needs, and finished() takes both back when it ends
 * and calls Done. The device of a pipe is closed on a separate release queue. Context::shared()
 * has to succeed before a Handle is made, and endContext() takes the context down in a fixed
 * order.
 */
#include "platform/devices/LibusbPipe.h"

#include "platform/foundation/ProcessEnd.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <libusb.h>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr unsigned int controlTimeoutMs = 5000;

void endContext();

// One libusb context for the process and the thread that handles its events,
// ended at the process end.
struct Context {
    libusb_context* context = nullptr;
    std::atomic<bool> running{true};
    QThread* thread = nullptr;
    // Devices are let go here, off libusb's event thread.
    DispatchQueuePtr releases;
    // Counts the Handle objects, which tells endContext() whether a device is still open.
    std::atomic<int> openHandles{0};

    // Returned by reference so that shared() can fill the pointer in. Reading it starts nothing
    // and gives null until shared() has run.
    static Context*& instance() {
        static Context* made = nullptr;
        return made;
    }
    // Starts libusb on the first call, once for all threads. A failed start is not tried again:
    // context stays null and later calls answer null, as they also do once endContext() has
    // cleared it.
    static Context* shared() {
        static std::once_flag once;
        std::call_once(once, [] {
            auto* c = new Context();
            instance() = c;
            if (libusb_init(&c->context) != 0) {
                c->context = nullptr;
                return;
            }
            c->releases = DispatchQueue::serial(QStringLiteral("platform.usb-release"));
            c->thread = QThread::create([c] {
                while (c->running) {
                    // The 200 ms limit makes the loop look at running again even on an idle bus,
                    // so that endContext() can end the thread.
                    timeval tv{0, 200000};
                    libusb_handle_events_timeout_completed(c->context, &tv, nullptr);
                }
            });
            c->thread->setObjectName(QStringLiteral("platform.usb-events"));
            c->thread->start();
            // Registered only after a successful start, so endContext() can count on thread and
            // releases being set.
            atProcessEnd(endContext);
        });
        return instance()->context ? instance() : nullptr;
    }
};

// The errno ends up in UnusableCameraDevice, and EBUSY is the one that gets a camera tried again,
// so no other failure may be mapped to it.
int errnoOf(int libusbError) {
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    default: return EIO;
    }
}

UsbPtpPipe::Status statusOf(libusb_transfer_status s) {
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbPtpPipe::Status::Ok;
    case LIBUSB_TRANSFER_STALL: return UsbPtpPipe::Status::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbPtpPipe::Status::NoDevice;
    case LIBUSB_TRANSFER_CANCELLED: return UsbPtpPipe::Status::Cancelled;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbPtpPipe::Status::Overflow;
    default: return UsbPtpPipe::Status::Error;
    }
}

// Takes a libusb return value, where zero or more is success: a control transfer that moved 12
// bytes returns 12 and gives Ok.
UsbPtpPipe::Status statusOfResult(int r) {
    if (r >= 0) return UsbPtpPipe::Status::Ok;
    if (r == LIBUSB_ERROR_NO_DEVICE) return UsbPtpPipe::Status::NoDevice;
    if (r == LIBUSB_ERROR_PIPE) return UsbPtpPipe::Status::Stall;
    return UsbPtpPipe::Status::Error;
}

struct StillImageInterface {
    int number = -1;
    unsigned char bulkOut = 0, bulkIn = 0, interruptIn = 0;
    int bulkOutPacket = 512;
};

// Takes the first 6/1/1 alternate setting with a bulk endpoint each way; interruptIn may stay 0. A
// device without an active configuration is judged by the one at index 0. The numbers are copied
// out because the descriptor is freed before returning.
std::optional<StillImageInterface> stillImageInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return std::nullopt;
    std::optional<StillImageInterface> found;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
            const auto& alt = config->interface[i].altsetting[a];
            if (alt.bInterfaceClass != 6 || alt.bInterfaceSubClass != 1 || alt.bInterfaceProtocol != 1) continue;
            StillImageInterface s;
            s.number = alt.bInterfaceNumber;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const auto& ep = alt.endpoint[e];
                const int type = ep.bmAttributes & 0x3;
                // Bit 7 of the address is the direction: 0x81 is in, 0x02 is out.
                const bool in = ep.bEndpointAddress & 0x80;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in) s.bulkIn = ep.bEndpointAddress;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && !in) {
                    s.bulkOut = ep.bEndpointAddress;
                    // The packet size is in the low 11 bits, so 0x1400 counts as 1024. A size of 0
                    // keeps the default of 512.
                    if (ep.wMaxPacketSize & 0x7FF) s.bulkOutPacket = ep.wMaxPacketSize & 0x7FF;
                }
                if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) s.interruptIn = ep.bEndpointAddress;
            }
            if (s.bulkIn && s.bulkOut) found = s;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Bus 1, address 7 gives /dev/bus/usb/001/007. This is also the key of Watch::busy, so arrival and
// removal must build it alike.
QString nodeOf(libusb_device* device) {
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
}

// With a null handle or an unreadable string the name is built from the ids: vendor 0x4a9 and
// product 0x32 give "USB Camera 04a9:0032".
QString productName(libusb_device_handle* handle, libusb_device* device) {
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(device, &desc);
    unsigned char text[256] = {};
    if (handle && desc.iProduct &&
        libusb_get_string_descriptor_ascii(handle, desc.iProduct, text, sizeof text - 1) > 0)
        return QString::fromLatin1(reinterpret_cast<const char*>(text)).trimmed();
    return QStringLiteral("USB Camera %1:%2").arg(desc.idVendor, 4, 16, QLatin1Char('0')).arg(desc.idProduct, 4, 16,
                                                                                             QLatin1Char('0'));
}

}  // namespace

// Owns an open device and its claimed interface. The constructor uses Context::instance()
// unchecked, which holds because LibusbPipe::open() calls shared() first.
struct LibusbPipe::Handle {
    libusb_device_handle* handle = nullptr;
    int interface = -1;
    Handle() { ++Context::instance()->openHandles; }
    // The interface goes back before the device closes, and the count drops last, so a count of
    // zero means that the closing is over.
    ~Handle() {
        libusb_release_interface(handle, interface);
        libusb_close(handle);
        --Context::instance()->openHandles;
    }
};

// Travels as the user_data of a libusb transfer. The pipe is held weakly, so a waiting read does
// not keep it alive; the handle is held strongly, so the device stays open until the transfer is
// back.
struct LibusbPipe::Transfer {
    std::weak_ptr<LibusbPipe> pipe;
    std::shared_ptr<Handle> handle;
    QByteArray buffer;
    Done done;
};

// On failure the result is null and the errno goes to *error, when given. On success *error is
// left as it was.
std::shared_ptr<LibusbPipe> LibusbPipe::open(libusb_device* device, int* error) {
    auto fail = [error](int e) {
        if (error) *error = e;
        return std::shared_ptr<LibusbPipe>();
    };
    if (!Context::shared()) return fail(EIO);
    const auto still = stillImageInterface(device);
    if (!still) return fail(ENOENT);
    libusb_device_handle* handle = nullptr;
    if (int r = libusb_open(device, &handle); r != 0) return fail(errnoOf(r));
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (int r = libusb_claim_interface(handle, still->number); r != 0) {
        // No Handle owns the device yet, so it is closed by hand.
        libusb_close(handle);
        return fail(errnoOf(r));
    }
    // make_shared cannot reach the private constructor. A shared_ptr has to own the pipe, because
    // submit() calls weak_from_this().
    std::shared_ptr<LibusbPipe> pipe(new LibusbPipe());
    pipe->handle_ = std::make_shared<Handle>();
    pipe->handle_->handle = handle;
    pipe->handle_->interface = still->number;
    pipe->bulkOut_ = still->bulkOut;
    // submit() divides the length of outgoing data by this: with 512, a transfer of 1024 bytes
    // gets a zero-length packet after it, while 1000 bytes already end in a short packet of 488.
    pipe->bulkOutPacket_ = still->bulkOutPacket;
    pipe->bulkIn_ = still->bulkIn;
    pipe->interruptIn_ = still->interruptIn;
    return pipe;
}

namespace {

// The device is let go off libusb's event thread (closing it there
// deadlocks), without waiting for anything.
void release(std::shared_ptr<LibusbPipe::Handle> handle) {
    // Uses instance() and not shared(), as letting a device go must not start libusb.
    auto* c = Context::instance();
    if (!handle || !c) return;
    // Past the process end no event thread is left to deadlock with.
    if (const auto queue = c->releases) queue->async([handle = std::move(handle)]() mutable { handle.reset(); });
}

}  // namespace

// Cancelled transfers come back on libusb's event thread, which may be the
// thread releasing the pipe: the last of them lets the device go.
LibusbPipe::~LibusbPipe() {
    close();
    release(std::move(handle_));
}

QString LibusbPipe::productName() const {
    return ::platform::productName(handle_->handle, libusb_get_device(handle_->handle));
}

// Calls done exactly once: before returning when the pipe is closed or libusb turns the transfer
// down, otherwise from finished(). The timeout of 0 means no limit, so a read that nothing answers
// waits until it is cancelled or fails.
void LibusbPipe::submit(unsigned char endpoint, unsigned char type, QByteArray bytes, qsizetype inLength, Done done) {
    libusb_transfer* t = libusb_alloc_transfer(0);
    auto* state = new Transfer{weak_from_this(), handle_, std::move(bytes), std::move(done)};
    const bool in = endpoint & 0x80;
    if (in) state->buffer.resize(inLength);
    auto* data = reinterpret_cast<unsigned char*>(state->buffer.data());
    if (type == LIBUSB_TRANSFER_TYPE_BULK)
        libusb_fill_bulk_transfer(t, handle_->handle, endpoint, data, int(state->buffer.size()), &LibusbPipe::finished,
                                  state, 0);
    else
        libusb_fill_interrupt_transfer(t, handle_->handle, endpoint, data, int(state->buffer.size()),
                                       &LibusbPipe::finished, state, 0);
    // A data phase that fills whole packets ends with a zero-length one.
    if (!in && !state->buffer.isEmpty() && state->buffer.size() % bulkOutPacket_ == 0)
        t->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
    // The lock spans the check of closed_, the insert and the submission. So close() either finds
    // the transfer in pending_ and cancels it, or has set closed_ in time for it to be turned away
    // here.
    std::unique_lock lock(mutex_);
    if (closed_) {
        // Unlocked before done runs, as done may submit again and mutex_ is not recursive.
        lock.unlock();
        auto d = std::move(state->done);
        delete state;
        libusb_free_transfer(t);
        return d(Status::Cancelled, {});
    }
    pending_.insert(t);
    if (int r = libusb_submit_transfer(t); r != 0) {
        pending_.erase(t);
        lock.unlock();
        auto d = std::move(state->done);
        delete state;
        libusb_free_transfer(t);
        d(r == LIBUSB_ERROR_NO_DEVICE ? Status::NoDevice : Status::Error, {});
    }
}

// Runs when a submitted transfer ends, whatever the outcome. What done and release() need is moved
// out of state first, since state and the transfer are freed before done is called.
void LibusbPipe::finished(libusb_transfer* t) {
    auto* state = static_cast<Transfer*>(t->user_data);
    const Status status = statusOf(t->status);
    QByteArray bytes = state->buffer;
    // A read into 512 bytes that brought 12 gives 12 bytes. After an outgoing transfer done gets
    // the sent bytes back.
    if (t->endpoint & 0x80) bytes.truncate(t->actual_length);
    // If the pipe is gone there is no set to update. If this turns out to be its last reference,
    // the guard in the inner scope has unlocked mutex_ before the pipe is destroyed.
    if (auto pipe = state->pipe.lock()) {
        std::lock_guard lock(pipe->mutex_);
        pipe->pending_.erase(t);
    }
    auto done = std::move(state->done);
    // Taken out of state so that deleting state cannot close the device on this thread.
    auto handle = std::move(state->handle);
    delete state;
    libusb_free_transfer(t);
    done(status, status == Status::Ok ? bytes : QByteArray());
    release(std::move(handle));
}

void LibusbPipe::bulkOut(QByteArray bytes, Done done) {
    submit(bulkOut_, LIBUSB_TRANSFER_TYPE_BULK, std::move(bytes), 0, std::move(done));
}

// Rounds up to a multiple of 512, with 512 as the least: 0 and 12 give 512, 600 gives 1024. So
// done may get more than maxLength bytes.
void LibusbPipe::bulkIn(qsizetype maxLength, Done done) {
    // Whole packets: a read shorter than a packet could overflow.
    const qsizetype length = std::max<qsizetype>(512, (maxLength + 511) / 512 * 512);
    submit(bulkIn_, LIBUSB_TRANSFER_TYPE_BULK, {}, length, std::move(done));
}

// Without an interrupt endpoint done is dropped uncalled, so a caller must not count on an answer.
void LibusbPipe::interruptIn(qsizetype maxLength, Done done) {
    if (!interruptIn_) return;  // no events from this camera
    submit(interruptIn_, LIBUSB_TRANSFER_TYPE_INTERRUPT, {}, maxLength, std::move(done));
}

// Blocks until the request is over, for up to controlTimeoutMs, and calls done before returning. A
// positive inLength makes it a read and dataOut is ignored; the type byte is then 0xA1, otherwise
// 0x21. The length has to fit in 16 bits.
void LibusbPipe::classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) {
    const bool in = inLength > 0;
    QByteArray buffer = in ? QByteArray(inLength, '\0') : dataOut;
    const auto type = uint8_t(unsigned(LIBUSB_REQUEST_TYPE_CLASS) | unsigned(LIBUSB_RECIPIENT_INTERFACE) |
                              (in ? unsigned(LIBUSB_ENDPOINT_IN) : 0u));
    const int r = libusb_control_transfer(handle_->handle, type, request, 0, uint16_t(handle_->interface),
                                          reinterpret_cast<unsigned char*>(buffer.data()), uint16_t(buffer.size()),
                                          controlTimeoutMs);
    if (in && r >= 0) buffer.truncate(r);
    done(statusOfResult(r), in && r >= 0 ? buffer : QByteArray());
}

// Blocks like classRequest() and calls done before returning.
void LibusbPipe::clearHalt(Endpoint endpoint, Done done) {
    const unsigned char address = endpoint == Endpoint::BulkOut ? bulkOut_
                                  : endpoint == Endpoint::BulkIn ? bulkIn_
                                                                 : interruptIn_;
    done(statusOfResult(libusb_clear_halt(handle_->handle, address)), {});
}

// Interrupt reads go on and the pipe stays open. Cancelling only asks: each transfer stays in
// pending_ until finished() removes it, so the set does not change during the loop.
void LibusbPipe::cancelBulkTransfers() {
    std::lock_guard lock(mutex_);
    for (auto* t : pending_)
        if (t->type == LIBUSB_TRANSFER_TYPE_BULK) libusb_cancel_transfer(t);
}

// Does not wait for the cancelled transfers. It may be called again, as the destructor does, and
// closed_ is never reset.
void LibusbPipe::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto* t : pending_) libusb_cancel_transfer(t);
}

QStringList LibusbPipe::stillImageDeviceNodes() {
    QStringList nodes;
    auto* c = Context::shared();
    if (!c) return nodes;
    libusb_device** list = nullptr;
    // A negative count is an error: the loop then does nothing and no list is freed.
    const ssize_t n = libusb_get_device_list(c->context, &list);
    for (ssize_t i = 0; i < n; ++i)
        if (stillImageInterface(list[i])) nodes.append(nodeOf(list[i]));
    // The 1 also drops the reference that the list holds on each device.
    if (n >= 0) libusb_free_device_list(list, 1);
    return nodes;
}

namespace {

// Makers of cameras: a device of theirs that offers mass storage and no
// still-image interface is a camera in the wrong USB mode.
bool isCameraMakerStorage(libusb_device* device) {
    // Checks just the vendor and the storage class; adopt() has already ruled out a still-image
    // interface.
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(device, &desc) != 0) return false;
    static const uint16_t makers[] = {0x04a9, 0x04b0, 0x054c, 0x04cb, 0x07b4, 0x33a2, 0x04da};
    if (std::find(std::begin(makers), std::end(makers), desc.idVendor) == std::end(makers)) return false;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return false;
    bool storage = false;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting; ++a)
            storage = storage || config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_MASS_STORAGE;
    libusb_free_config_descriptor(config);
    return storage;
}

// The state of one watchHotplug() call. Its callbacks run on queue, one at a time. stopped is
// atomic because the thread ending the watch sets it while the queue and libusb's callback read
// it.
struct Watch {
    std::function<void(const CameraDevicePtr&)> arrived;
    std::function<void(const QString&)> left;
    std::function<void(const UnusableCameraDevice&)> refused;
    DispatchQueuePtr queue = DispatchQueue::serial(QStringLiteral("platform.usb-hotplug"));
    libusb_hotplug_callback_handle registration = 0;
    std::atomic<bool> stopped{false};
    // Busy cameras by node, each with a reference (on queue only).
    std::map<QString, libusb_device*> busy;
};

std::mutex watchesMutex;
std::map<int, std::shared_ptr<Watch>> watches;
// Watches that ended stay: libusb may still be calling them.
std::vector<std::shared_ptr<Watch>> endedWatches;
// Starts at 1 because watchHotplug() answers 0 when there is no watch.
int nextWatch = 1;

// May drop the last reference, so a caller that goes on using the device must hold its own.
void forget(Watch* watch, const QString& node) {
    if (auto it = watch->busy.find(node); it != watch->busy.end()) {
        libusb_unref_device(it->second);
        watch->busy.erase(it);
    }
}

// On the watch's queue, never inside libusb's callback.
void open(Watch* watch, libusb_device* device) {
    if (watch->stopped) return;
    const QString node = nodeOf(device);
    // An older entry goes first and is made anew below if the camera is still busy, which keeps it
    // at one reference per node.
    forget(watch, node);
    int error = 0;
    if (auto pipe = LibusbPipe::open(device, &error)) {
        auto camera = CameraDevice::create(pipe->productName(), pipe);
        camera->setDeviceNode(node);
        return watch->arrived(camera);
    }
    UnusableCameraDevice refusal{node, productName(nullptr, device), error};
    // Other failures are not kept for another try. refused is called after each failed try, so a
    // camera that stays busy is reported again.
    if (error == EBUSY) {
        libusb_ref_device(device);
        watch->busy[node] = device;
    }
    qWarning("%s", qUtf8Printable(refusal.reason()));
    if (watch->refused) watch->refused(refusal);
}

void retryBusy(const std::shared_ptr<Watch>& watch) {
    watch->queue->async([watch] {
        // Walks a copy, because open() erases and inserts entries of the map. The extra reference
        // keeps the device alive when open() forgets the old entry.
        const auto busy = watch->busy;
        for (const auto& [node, device] : busy) {
            libusb_ref_device(device);
            open(watch.get(), device);
            libusb_unref_device(device);
        }
    });
}

void adopt(const std::shared_ptr<Watch>& watch, libusb_device* device) {
    const bool still = stillImageInterface(device).has_value();
    if (!still && !isCameraMakerStorage(device)) return;
    // The reference keeps the device alive until the queued block has run, after libusb's callback
    // has returned.
    libusb_ref_device(device);
    watch->queue->async([watch, device, still] {
        if (still) {
            open(watch.get(), device);
        } else if (!watch->stopped && watch->refused) {
            const UnusableCameraDevice refusal{nodeOf(device), productName(nullptr, device), ENOENT};
            qWarning("%s", qUtf8Printable(refusal.reason()));
            watch->refused(refusal);
        }
        libusb_unref_device(device);
    });
}

// The user pointer is only compared with the known watches until a shared_ptr to it is found, so
// an ended watch is ignored. Returning 0 keeps the callback registered; 1 would remove it.
int hotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
    auto* raw = static_cast<Watch*>(user);
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(watchesMutex);
        for (const auto& [id, w] : watches)
            if (w.get() == raw) watch = w;
    }
    if (!watch || watch->stopped) return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        adopt(watch, device);
    } else {
        // The node is worked out now, so the block needs no reference to the device. left is
        // called for whatever USB device went, camera or not. The entry is forgotten before the
        // retry below is queued, so a removed camera is not tried again.
        const QString node = nodeOf(device);
        watch->queue->async([watch, node] {
            forget(watch.get(), node);
            if (!watch->stopped) watch->left(node);
        });
    }
    // Any plugging may be the program holding a busy camera going away.
    retryBusy(watch);
    return 0;
}

}  // namespace

int LibusbPipe::watchHotplug(std::function<void(const CameraDevicePtr&)> arrived,
                             std::function<void(const QString& node)> left,
                             std::function<void(const UnusableCameraDevice&)> refused, QString* failure) {
    auto fail = [failure](const QString& why) {
        qWarning("USB camera hot-plug unavailable: %s", qUtf8Printable(why));
        if (failure) *failure = why;
        return 0;
    };
    auto* c = Context::shared();
    if (!c) {
        // No USB stack here (no usbfs): nothing to report to an operator.
        qWarning("USB cameras: libusb cannot start here");
        return 0;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return fail(QStringLiteral("libusb has no hot-plug here"));
    auto watch = std::make_shared<Watch>();
    watch->arrived = std::move(arrived);
    watch->left = std::move(left);
    watch->refused = std::move(refused);
    int id = 0;
    {
        // The watch is listed before registering, since the enumeration looks it up here. The lock
        // must be gone by then, as hotplugCallback() takes it on this same thread.
        std::lock_guard lock(watchesMutex);
        id = nextWatch++;
        watches[id] = watch;
    }
    // Enumeration calls back at once, for the devices already there.
    const int r = libusb_hotplug_register_callback(
        c->context, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        &hotplugCallback, watch.get(), &watch->registration);
    if (r != LIBUSB_SUCCESS) {
        {
            std::lock_guard lock(watchesMutex);
            watches.erase(id);
        }
        return fail(QStringLiteral("registration failed: %1").arg(QString::fromUtf8(libusb_strerror(r))));
    }
    return id;
}

// An unknown number, 0 or one already ended does nothing. The call does not wait for the queue, so
// a callback already running there may finish after it returns.
void LibusbPipe::unwatchHotplug(int id) {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(watchesMutex);
        auto it = watches.find(id);
        if (it == watches.end()) return;
        watch = it->second;
        watches.erase(it);
        endedWatches.push_back(watch);
    }
    // Set before deregistering, so that late callbacks and blocks still queued find the watch
    // stopped.
    watch->stopped = true;
    libusb_hotplug_deregister_callback(Context::shared()->context, watch->registration);
    watch->queue->async([watch] {
        for (const auto& [node, device] : watch->busy) libusb_unref_device(device);
        watch->busy.clear();
    });
}

namespace {

// The watches are deregistered, their queues drained and joined; the event
// thread ends, the devices released meanwhile go, and the context exits
// (freeing what libusb still held for the watches) once no device is open:
// a device left open keeps it, and its thread, for what still uses them.
void endContext() {
    auto* c = Context::instance();
    std::vector<std::shared_ptr<Watch>> ended;
    {
        std::lock_guard lock(watchesMutex);
        for (auto& [id, watch] : watches) ended.push_back(std::move(watch));
        watches.clear();
        for (auto& watch : endedWatches) ended.push_back(std::move(watch));
        endedWatches.clear();
    }
    for (const auto& watch : ended) {
        // exchange() marks the watch and skips those that unwatchHotplug() has already
        // deregistered. sync() then waits for the blocks queued earlier, which may still hold
        // devices.
        if (watch->stopped.exchange(true)) continue;
        libusb_hotplug_deregister_callback(c->context, watch->registration);
        watch->queue->sync([&watch] {
            for (const auto& [node, device] : watch->busy) libusb_unref_device(device);
            watch->busy.clear();
        });
    }
    ended.clear();
    // The queue is serial, so once this empty block has run, the handles queued before it are
    // closed and counted.
    c->releases->sync([] {});
    if (c->openHandles > 0) return;
    // The thread must be gone before libusb_exit() frees the context it polls. The Context object
    // itself stays, so a late release() can still look at it.
    c->running = false;
    c->thread->wait();
    delete c->thread;
    c->thread = nullptr;
    c->releases.reset();
    libusb_exit(c->context);
    c->context = nullptr;
}

}  // namespace

// Covers only cameras refused with EBUSY, as no others are recorded. The watches are copied so
// that the lock is not held while queueing.
void LibusbPipe::retryRefused() {
    std::vector<std::shared_ptr<Watch>> all;
    {
        std::lock_guard lock(watchesMutex);
        for (const auto& [id, w] : watches) all.push_back(w);
    }
    for (const auto& w : all) retryBusy(w);
}

}  // namespace platform
