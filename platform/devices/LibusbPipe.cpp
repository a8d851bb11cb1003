#include "platform/devices/LibusbPipe.h"

#include <QThread>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <libusb.h>

namespace platform {

namespace {

constexpr unsigned int controlTimeoutMs = 5000;

// One libusb context for the process and the thread that handles its events.
struct Context {
    libusb_context* context = nullptr;
    std::atomic<bool> running{true};
    QThread* thread = nullptr;

    static Context* shared() {
        static Context* instance = [] {
            auto* c = new Context();
            if (libusb_init(&c->context) != 0) return c;
            c->thread = QThread::create([c] {
                while (c->running) {
                    timeval tv{0, 200000};
                    libusb_handle_events_timeout_completed(c->context, &tv, nullptr);
                }
            });
            c->thread->start();
            return c;
        }();
        return instance->context ? instance : nullptr;
    }
};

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

UsbPtpPipe::Status statusOfResult(int r) {
    if (r >= 0) return UsbPtpPipe::Status::Ok;
    if (r == LIBUSB_ERROR_NO_DEVICE) return UsbPtpPipe::Status::NoDevice;
    if (r == LIBUSB_ERROR_PIPE) return UsbPtpPipe::Status::Stall;
    return UsbPtpPipe::Status::Error;
}

struct StillImageInterface {
    int number = -1;
    unsigned char bulkOut = 0, bulkIn = 0, interruptIn = 0;
};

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
                const bool in = ep.bEndpointAddress & 0x80;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in) s.bulkIn = ep.bEndpointAddress;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && !in) s.bulkOut = ep.bEndpointAddress;
                if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) s.interruptIn = ep.bEndpointAddress;
            }
            if (s.bulkIn && s.bulkOut) found = s;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

QString nodeOf(libusb_device* device) {
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
}

QString productName(libusb_device_handle* handle, libusb_device* device) {
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(device, &desc);
    unsigned char text[256] = {};
    if (desc.iProduct &&
        libusb_get_string_descriptor_ascii(handle, desc.iProduct, text, sizeof text - 1) > 0)
        return QString::fromLatin1(reinterpret_cast<const char*>(text)).trimmed();
    return QStringLiteral("USB Camera %1:%2").arg(desc.idVendor, 4, 16, QLatin1Char('0')).arg(desc.idProduct, 4, 16,
                                                                                             QLatin1Char('0'));
}

}  // namespace

struct LibusbPipe::Transfer {
    std::weak_ptr<LibusbPipe> pipe;
    QByteArray buffer;
    Done done;
    bool control = false;
};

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
        libusb_close(handle);
        return fail(errnoOf(r));
    }
    std::shared_ptr<LibusbPipe> pipe(new LibusbPipe());
    pipe->handle_ = handle;
    pipe->interface_ = still->number;
    pipe->bulkOut_ = still->bulkOut;
    pipe->bulkIn_ = still->bulkIn;
    pipe->interruptIn_ = still->interruptIn;
    return pipe;
}

LibusbPipe::~LibusbPipe() {
    close();
    // Transfers hold the pipe weakly; wait for the cancelled ones to come back.
    for (int i = 0; i < 50; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) break;
        }
        QThread::msleep(20);
    }
    if (handle_) {
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }
}

void LibusbPipe::submit(unsigned char endpoint, unsigned char type, QByteArray bytes, qsizetype inLength, Done done) {
    libusb_transfer* t = libusb_alloc_transfer(0);
    auto* state = new Transfer{weak_from_this(), std::move(bytes), std::move(done)};
    const bool in = endpoint & 0x80;
    if (in) state->buffer.resize(inLength);
    auto* data = reinterpret_cast<unsigned char*>(state->buffer.data());
    if (type == LIBUSB_TRANSFER_TYPE_BULK)
        libusb_fill_bulk_transfer(t, handle_, endpoint, data, int(state->buffer.size()), &LibusbPipe::finished, state, 0);
    else
        libusb_fill_interrupt_transfer(t, handle_, endpoint, data, int(state->buffer.size()), &LibusbPipe::finished,
                                       state, 0);
    std::unique_lock lock(mutex_);
    if (closed_) {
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

void LibusbPipe::finished(libusb_transfer* t) {
    auto* state = static_cast<Transfer*>(t->user_data);
    const Status status = statusOf(t->status);
    QByteArray bytes = state->buffer;
    if (t->endpoint & 0x80) bytes.truncate(t->actual_length);
    if (auto pipe = state->pipe.lock()) {
        std::lock_guard lock(pipe->mutex_);
        pipe->pending_.erase(t);
    }
    auto done = std::move(state->done);
    delete state;
    libusb_free_transfer(t);
    done(status, status == Status::Ok ? bytes : QByteArray());
}

void LibusbPipe::bulkOut(QByteArray bytes, Done done) {
    submit(bulkOut_, LIBUSB_TRANSFER_TYPE_BULK, std::move(bytes), 0, std::move(done));
}

void LibusbPipe::bulkIn(qsizetype maxLength, Done done) {
    // Whole packets: a read shorter than a packet could overflow.
    const qsizetype length = std::max<qsizetype>(512, (maxLength + 511) / 512 * 512);
    submit(bulkIn_, LIBUSB_TRANSFER_TYPE_BULK, {}, length, std::move(done));
}

void LibusbPipe::interruptIn(qsizetype maxLength, Done done) {
    if (!interruptIn_) return;  // no events from this camera
    submit(interruptIn_, LIBUSB_TRANSFER_TYPE_INTERRUPT, {}, maxLength, std::move(done));
}

void LibusbPipe::classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) {
    const bool in = inLength > 0;
    QByteArray buffer = in ? QByteArray(inLength, '\0') : dataOut;
    const auto type = uint8_t(unsigned(LIBUSB_REQUEST_TYPE_CLASS) | unsigned(LIBUSB_RECIPIENT_INTERFACE) |
                              (in ? unsigned(LIBUSB_ENDPOINT_IN) : 0u));
    const int r = libusb_control_transfer(handle_, type, request, 0, uint16_t(interface_),
                                          reinterpret_cast<unsigned char*>(buffer.data()), uint16_t(buffer.size()),
                                          controlTimeoutMs);
    if (in && r >= 0) buffer.truncate(r);
    done(statusOfResult(r), in && r >= 0 ? buffer : QByteArray());
}

void LibusbPipe::clearHalt(Endpoint endpoint, Done done) {
    const unsigned char address = endpoint == Endpoint::BulkOut ? bulkOut_
                                  : endpoint == Endpoint::BulkIn ? bulkIn_
                                                                 : interruptIn_;
    done(statusOfResult(libusb_clear_halt(handle_, address)), {});
}

void LibusbPipe::cancelBulkTransfers() {
    std::lock_guard lock(mutex_);
    for (auto* t : pending_)
        if (t->type == LIBUSB_TRANSFER_TYPE_BULK) libusb_cancel_transfer(t);
}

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
    const ssize_t n = libusb_get_device_list(c->context, &list);
    for (ssize_t i = 0; i < n; ++i)
        if (stillImageInterface(list[i])) nodes.append(nodeOf(list[i]));
    if (n >= 0) libusb_free_device_list(list, 1);
    return nodes;
}

namespace {

struct Watch {
    std::function<void(const CameraDevicePtr&)> arrived;
    std::function<void(const QString&)> left;
    DispatchQueuePtr queue = DispatchQueue::serial(QStringLiteral("platform.usb-hotplug"));
};

// Opening happens on the watch's queue, never inside libusb's callback.
void adopt(Watch* watch, libusb_device* device) {
    if (!stillImageInterface(device)) return;
    libusb_ref_device(device);
    watch->queue->async([watch, device] {
        int error = 0;
        auto pipe = LibusbPipe::open(device, &error);
        if (pipe) {
            libusb_device_handle* probe = nullptr;
            QString name = QStringLiteral("USB Camera");
            if (libusb_open(device, &probe) == 0) {
                name = productName(probe, device);
                libusb_close(probe);
            }
            auto camera = CameraDevice::create(name, pipe);
            camera->setDeviceNode(nodeOf(device));
            watch->arrived(camera);
        }
        libusb_unref_device(device);
    });
}

int hotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
    auto* watch = static_cast<Watch*>(user);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        adopt(watch, device);
    } else {
        const QString node = nodeOf(device);
        watch->queue->async([watch, node] { watch->left(node); });
    }
    return 0;
}

}  // namespace

bool LibusbPipe::watchHotplug(std::function<void(const CameraDevicePtr&)> arrived,
                              std::function<void(const QString& node)> left) {
    auto* c = Context::shared();
    if (!c || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
    auto* watch = new Watch{std::move(arrived), std::move(left)};  // lives with the process
    const int r = libusb_hotplug_register_callback(
        c->context, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        &hotplugCallback, watch, nullptr);
    return r == LIBUSB_SUCCESS;
}

}  // namespace platform
