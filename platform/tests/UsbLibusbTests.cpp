// The libusb side of the USB camera browser on a umockdev testbed (run
// under umockdev-wrapper): a still-image device with its three endpoints is
// listed, and authorisation opens its node; usbfs transfers served by
// umockdev's ioctl handler reach the in-process camera, with the faults a
// real camera shows on the wire: events in pieces, stalls, a broken data
// phase, a camera held by another program.

// GLib before Qt: Qt's "signals" keyword breaks GLib's headers.
#include <umockdev.h>

#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/devices/LibusbPipe.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <gtest/gtest.h>

namespace {

// A camera on bus 1, address 2: device, configuration, interface 6/1/1 and
// bulk in, bulk out and interrupt in endpoints, as the descriptors file.
constexpr const char* stillImageCamera =
    "P: /devices/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=002\nE: DEVNAME=/dev/bus/usb/001/002\n"
    "A: busnum=1\nA: devnum=2\nA: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
    "H: descriptors=1201000200000040a904b432000101020001"
    "09022700010100c001"
    "090400000306010100"
    "07058102000200070502020002000705830308000a\n";

TEST(LibusbPipe, ListsStillImageDevicesOfTheTestbed) {
    testsupport::TestEnvironment env;
    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed);
        GTEST_SKIP() << "needs umockdev-wrapper";
    }
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, stillImageCamera, &error))
        << (error ? error->message : "");
    EXPECT_EQ(platform::LibusbPipe::stillImageDeviceNodes(), QStringList{"/dev/bus/usb/001/002"});

    std::optional<bool> granted;
    platform::CameraDeviceBrowser::shared().requestAuthorization([&](bool g) { granted = g; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);

    // A testbed let go before its worker thread has started keeps that
    // thread for ever: an ioctl on the node, which the worker answers, shows
    // that it runs.
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl",
                     G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) -> gboolean {
                         umockdev_ioctl_client_complete(client, 0, 0);
                         return TRUE;
                     }),
                     nullptr);
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, "/dev/bus/usb/001/002", handler, &error))
        << (error ? error->message : "");
    const int fd = open("/dev/bus/usb/001/002", O_RDWR);
    EXPECT_GE(fd, 0);
    quint32 capabilities = 0;
    EXPECT_EQ(ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities), 0);
    close(fd);
    umockdev_testbed_detach_ioctl(testbed, "/dev/bus/usb/001/002", nullptr);
    g_object_unref(handler);
    g_object_unref(testbed);
}

}  // namespace

// usbfs on the testbed's node, served by umockdev's ioctl handler: URBs go
// to the same in-process camera the device tests use (a PTP responder
// behind USB containers), so the libusb pipe's transfers run end to end.
namespace usbfs {

using testsupport::PTPResponder;
using testsupport::USBPTPSimulatorPipe;

struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the submitted usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its data buffer
};

struct Camera {
    std::shared_ptr<USBPTPSimulatorPipe> pipe;
    std::mutex mutex;
    std::deque<Urb> done;  // reapable
    std::map<gulong, Urb> pending;
    QStringList unknown;  // requests nobody handles here
    // Faults: the interface is claimed by another program; the next
    // interrupt URBs end with these (negative errno) statuses; the bulk-in
    // URB numbered failBulkIn (from 1) takes its bytes and ends with -EPROTO.
    bool busy = false;
    std::deque<int> interruptFailures;
    int failBulkIn = 0;
    int bulkIns = 0;
    // Lengths and flags of the bulk-out URBs.
    QList<QPair<int, unsigned>> bulkOuts;
    // Interfaces claimed and released.
    int claimed = 0, released = 0;

    // Once per URB: a discarded one may still be answered by the camera.
    // A control URB's data follows its 8-byte setup packet (skip).
    void finish(const Urb& u, platform::UsbPtpPipe::Status status, const QByteArray& in, int outLength,
                std::optional<int> failure = std::nullopt, size_t skip = 0) {
        std::lock_guard lock(mutex);
        if (pending.erase(u.urb->client_addr) == 0) return;
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        if (!in.isEmpty())
            memcpy(u.buffer->data + skip, in.constData(), std::min<size_t>(in.size(), u.buffer->data_len - skip));
        urb->actual_length = in.isEmpty() ? outLength : int(in.size());
        urb->status = failure                                                ? *failure
                      : status == platform::UsbPtpPipe::Status::Ok          ? 0
                      : status == platform::UsbPtpPipe::Status::NoDevice ? -ENODEV
                      : status == platform::UsbPtpPipe::Status::Cancelled ? -ENOENT
                      : status == platform::UsbPtpPipe::Status::Stall     ? -EPIPE
                                                                           : -EIO;
        done.push_back(u);
    }

    // Runs on umockdev's handler thread; completions come back from the pipe's queue.
    bool handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // One URB per transfer, as large as libusb asks; zero-length packets on request.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(quint32), nullptr);
            *reinterpret_cast<quint32*>(caps->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            std::lock_guard lock(mutex);
            if (busy) umockdev_ioctl_client_complete(client, -1, EBUSY);
            else umockdev_ioctl_client_complete(client, 0, 0);
            claimed += busy ? 0 : 1;
            return true;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            std::lock_guard lock(mutex);
            ++released;
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_IOCTL:
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            const unsigned int endpoint = *reinterpret_cast<unsigned int*>(ep->data);
            g_object_unref(ep);
            g_object_ref(client);
            pipe->clearHalt(endpoint == 0x83   ? platform::UsbPtpPipe::Endpoint::InterruptIn
                            : endpoint & 0x80 ? platform::UsbPtpPipe::Endpoint::BulkIn
                                              : platform::UsbPtpPipe::Endpoint::BulkOut,
                            [client](platform::UsbPtpPipe::Status, const QByteArray&) {
                                umockdev_ioctl_client_complete(client, 0, 0);
                                g_object_unref(client);
                            });
            return true;
        }
        case USBDEVFS_CONTROL: {
            UMockdevIoctlData* c = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
            const auto ctrl = *reinterpret_cast<usbdevfs_ctrltransfer*>(c->data);
            UMockdevIoctlData* data =
                ctrl.wLength ? umockdev_ioctl_data_resolve(c, offsetof(usbdevfs_ctrltransfer, data), ctrl.wLength, nullptr)
                             : nullptr;
            const bool in = ctrl.bRequestType & 0x80;
            QByteArray out = data && !in ? QByteArray(reinterpret_cast<const char*>(data->data), ctrl.wLength) : QByteArray();
            g_object_ref(client);
            pipe->classRequest(ctrl.bRequest, out, in ? ctrl.wLength : 0,
                               [client, c, data, in](platform::UsbPtpPipe::Status, const QByteArray& bytes) {
                                   if (in && data) memcpy(data->data, bytes.constData(), std::min<size_t>(bytes.size(), data->data_len));
                                   umockdev_ioctl_client_complete(client, in ? bytes.size() : 0, 0);
                                   if (data) g_object_unref(data);
                                   g_object_unref(c);
                                   g_object_unref(client);
                               });
            return true;
        }
        case USBDEVFS_SUBMITURB: {
            Urb u;
            u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            const auto urb = *reinterpret_cast<usbdevfs_urb*>(u.urb->data);
            u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), urb.buffer_length, nullptr);
            {
                std::lock_guard lock(mutex);
                pending[u.urb->client_addr] = u;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            const int length = urb.buffer_length;
            auto finished = [this, u, length](platform::UsbPtpPipe::Status s, const QByteArray& in) {
                finish(u, s, in, length);
            };
            std::optional<int> failure;
            {
                std::lock_guard lock(mutex);
                if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT && !interruptFailures.empty()) {
                    failure = interruptFailures.front();
                    interruptFailures.pop_front();
                }
                if (urb.type == USBDEVFS_URB_TYPE_BULK && (urb.endpoint & 0x80) && ++bulkIns == failBulkIn)
                    failure = -EPROTO;
                if (urb.type == USBDEVFS_URB_TYPE_BULK && !(urb.endpoint & 0x80)) bulkOuts.append({length, urb.flags});
            }
            auto failed = [this, u, failure](platform::UsbPtpPipe::Status, const QByteArray&) {
                finish(u, platform::UsbPtpPipe::Status::Ok, {}, 0, failure);
            };
            auto later = platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated);
            const auto* setup = reinterpret_cast<const quint8*>(u.buffer->data);
            if (urb.type == USBDEVFS_URB_TYPE_CONTROL && length >= 8 && (setup[0] & 0x60) == 0x20) {
                // A still-image class request (Cancel, Get Device Status).
                const bool in = setup[0] & 0x80;
                const int wLength = setup[6] | setup[7] << 8;
                const QByteArray out = in ? QByteArray() : QByteArray(reinterpret_cast<const char*>(setup) + 8, wLength);
                pipe->classRequest(setup[1], out, in ? wLength : 0,
                                   [this, u, in, wLength](platform::UsbPtpPipe::Status s, const QByteArray& bytes) {
                                       if (in) finish(u, s, bytes, 0, std::nullopt, 8);
                                       else finish(u, s, {}, wLength);
                                   });
            } else if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {  // descriptor reads: the camera stalls them, with no data
                later->async([this, u] { finish(u, platform::UsbPtpPipe::Status::Stall, {}, 0); });
            } else if (failure && urb.type == USBDEVFS_URB_TYPE_INTERRUPT)
                later->async([failed] { failed(platform::UsbPtpPipe::Status::Ok, {}); });
            else if (!(urb.endpoint & 0x80))
                pipe->bulkOut(QByteArray(reinterpret_cast<const char*>(u.buffer->data), length),
                              [finished](platform::UsbPtpPipe::Status s, const QByteArray&) { finished(s, {}); });
            else if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT)
                pipe->interruptIn(length, finished);
            else if (failure)  // the bytes are lost with the broken transfer
                pipe->bulkIn(length, failed);
            else
                pipe->bulkIn(length, finished);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address.
            const gulong address = *reinterpret_cast<const gulong*>(arg->data);
            std::optional<Urb> u;
            {
                std::lock_guard lock(mutex);
                if (auto it = pending.find(address); it != pending.end()) u = it->second;
            }
            if (u && reinterpret_cast<usbdevfs_urb*>(u->urb->data)->type == USBDEVFS_URB_TYPE_INTERRUPT)
                finish(*u, platform::UsbPtpPipe::Status::Cancelled, {}, 0);
            else if (u)
                pipe->cancelBulkTransfers();
            umockdev_ioctl_client_complete(client, u ? 0 : -1, u ? 0 : EINVAL);
            return true;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            std::optional<Urb> u;
            {
                std::lock_guard lock(mutex);
                if (!done.empty()) {
                    u = done.front();
                    done.pop_front();
                }
            }
            if (!u) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return true;
            }
            // The argument points at the caller's pointer, which is set to the URB.
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            umockdev_ioctl_data_set_ptr(slot, 0, u->urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(slot);
            g_object_unref(u->buffer);
            g_object_unref(u->urb);
            return true;
        }
        default: {
            std::lock_guard lock(mutex);
            unknown << QString::number(request, 16);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
        }
        }
    }
};

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer camera) {
    return static_cast<Camera*>(camera)->handle(client);
}

// The testbed's camera, found through the libusb hot-plug watch; the watch
// and the camera end with the fixture, every URB given back.
struct Testbed {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = nullptr;
    std::shared_ptr<PTPResponder> responder = std::make_shared<PTPResponder>();
    Camera camera;
    int watch = 0;
    std::mutex mutex;
    platform::CameraDevicePtr found;
    QList<platform::UnusableCameraDevice> refused;

    bool usable() const { return umockdev_in_mock_environment(); }

    // Adds the camera and watches; false with the reason on failure.
    bool start(std::string* why) {
        camera.pipe = USBPTPSimulatorPipe::create(responder);
        handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &camera);
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, stillImageCamera, &error) ||
            !umockdev_testbed_attach_ioctl(testbed, "/dev/bus/usb/001/002", handler, &error)) {
            *why = error ? error->message : "testbed";
            return false;
        }
        QString failure;
        watch = platform::LibusbPipe::watchHotplug(
            [this](const platform::CameraDevicePtr& d) {
                std::lock_guard lock(mutex);
                if (!found) found = d;
            },
            [](const QString&) {},
            [this](const platform::UnusableCameraDevice& d) {
                std::lock_guard lock(mutex);
                refused << d;
            },
            &failure);
        *why = failure.toStdString();
        return watch != 0;
    }
    platform::CameraDevicePtr device() {
        std::lock_guard lock(mutex);
        return found;
    }
    bool waitForDevice() {
        return testsupport::spinUntil([&] { return device() != nullptr; });
    }
    ~Testbed() {
        if (watch) platform::LibusbPipe::unwatchHotplug(watch);
        std::weak_ptr<platform::CameraDevice> gone;
        {
            std::lock_guard lock(mutex);
            if (found) found->noteRemoved();
            gone = found;
            found.reset();
        }
        EXPECT_TRUE(testsupport::spinUntil([&] { return gone.expired(); }));
        EXPECT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard lock(camera.mutex);
            return camera.pending.empty() && camera.done.empty();
        }));
        // The pipe lets the node go on a queue of its own once the last
        // transfer is reaped: until it is closed libusb's event thread still
        // reaps it, and an ioctl after the testbed's worker thread has gone
        // waits for ever. The interface's release starts the close.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard lock(camera.mutex);
            return camera.released == camera.claimed;
        }));
        EXPECT_TRUE(testsupport::spinUntil(
            [] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }));
        if (handler) {
            umockdev_testbed_detach_ioctl(testbed, "/dev/bus/usb/001/002", nullptr);
            g_object_unref(handler);
        }
        g_object_unref(testbed);
    }
};

struct Answer {
    bool done = false;
    QByteArray in, response;
    std::optional<platform::Error> error;
};

std::shared_ptr<Answer> send(platform::CameraDevice& device, quint16 code, quint32 id,
                             std::optional<QByteArray> out = std::nullopt) {
    auto a = std::make_shared<Answer>();
    device.requestSendPTPCommand(testsupport::usbCommandContainer(code, id), std::move(out), [a](const QByteArray& i, const QByteArray& r, const auto& e) {
        a->in = i;
        a->response = r;
        a->error = e;
        a->done = true;
    });
    return a;
}

struct EventLog : platform::CameraDeviceDelegate {
    void cameraDeviceDidReceivePTPEvent(platform::CameraDevice&, const QByteArray& b) override { seen << b.toHex(); }
    QStringList seen;
};

#define TESTBED(bed)              \
    testsupport::TestEnvironment env; \
    Testbed bed;                      \
    if (!bed.usable()) GTEST_SKIP() << "needs umockdev-wrapper"
#define START(bed)        \
    std::string why;      \
    ASSERT_TRUE(bed.start(&why)) << why
#define START_TESTBED(bed) \
    TESTBED(bed);          \
    START(bed)

TEST(LibusbPipe, UsbfsTransfersReachTheSimulatedCamera) {
    START_TESTBED(bed);
    bed.responder->setHandler(0x1001, [](const auto&) { return PTPResponder::Reply::withData(QByteArray("info")); });
    // A data-out phase of 500 bytes fills its container's one packet of 512.
    bed.responder->setHandler(0x9001, [](const PTPResponder::Request& r) {
        return PTPResponder::Reply::withData(QByteArray::number(r.dataOut.size()));
    });
    ASSERT_TRUE(bed.waitForDevice()) << bed.camera.unknown.join(',').toStdString();
    auto device = bed.device();
    EXPECT_EQ(device->deviceNode(), QStringLiteral("/dev/bus/usb/001/002"));
    auto info = send(*device, 0x1001, 7);
    auto out = send(*device, 0x9001, 8, QByteArray(500, 'o'));
    ASSERT_TRUE(testsupport::spinUntil([&] { return info->done && out->done; }))
        << bed.camera.unknown.join(',').toStdString();
    EXPECT_FALSE(info->error) << (info->error ? info->error->code : 0);
    EXPECT_EQ(info->in, QByteArray("info"));
    EXPECT_EQ(info->response.mid(6, 2), QByteArray::fromHex("0120"));
    EXPECT_EQ(out->in, QByteArray("500"));
    EXPECT_EQ(bed.camera.pipe->wireTransactionIds(), (QList<uint32_t>{1, 2}));
    // Commands end in a short packet; the whole-packet data container in a zero-length one.
    std::lock_guard lock(bed.camera.mutex);
    ASSERT_EQ(bed.camera.bulkOuts.size(), 3);
    EXPECT_FALSE(bed.camera.bulkOuts[0].second & USBDEVFS_URB_ZERO_PACKET);
    EXPECT_EQ(bed.camera.bulkOuts[2].first, 512);
    EXPECT_TRUE(bed.camera.bulkOuts[2].second & USBDEVFS_URB_ZERO_PACKET);
}

TEST(LibusbPipe, EventsInPiecesTogetherAndAfterAStallReachTheDelegate) {
    START_TESTBED(bed);
    {
        std::lock_guard lock(bed.camera.mutex);
        bed.camera.interruptFailures = {-EPIPE, -EPROTO};
    }
    ASSERT_TRUE(bed.waitForDevice());
    auto device = bed.device();
    auto log = std::make_shared<EventLog>();
    device->setDelegate(log);
    const QByteArray a = QByteArray::fromHex("1000000004000240ffffffff05000000");
    const QByteArray b = QByteArray::fromHex("1000000004000340ffffffff06000000");
    bed.camera.pipe->sendRawEvent(a.left(8));
    bed.camera.pipe->sendRawEvent(a.mid(8));
    bed.camera.pipe->sendRawEvent(b + a);
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->seen.size() == 3; }));
    EXPECT_EQ(log->seen, (QStringList{a.toHex(), b.toHex(), a.toHex()}));
    EXPECT_TRUE(bed.camera.pipe->clearedHalts().contains(platform::UsbPtpPipe::Endpoint::InterruptIn));
}

TEST(LibusbPipe, ADataPhaseBrokenOnTheWireIsCancelledAndTheNextCommandIsAnswered) {
    START_TESTBED(bed);
    QByteArray data(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 5);
    bed.responder->setHandler(0x1009, [&](const auto&) { return PTPResponder::Reply::withData(data); });
    {
        std::lock_guard lock(bed.camera.mutex);
        bed.camera.failBulkIn = 1;
    }
    ASSERT_TRUE(bed.waitForDevice());
    auto device = bed.device();
    auto broken = send(*device, 0x1009, 1);
    auto next = send(*device, 0x1009, 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return broken->done && next->done; }));
    ASSERT_TRUE(broken->error);
    EXPECT_EQ(broken->error->code, EIO);
    EXPECT_FALSE(next->error) << (next->error ? next->error->code : 0);
    EXPECT_TRUE(next->in == data);
    const auto requests = bed.camera.pipe->classRequests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].request, platform::UsbPtpPipe::cancelRequest);
    EXPECT_EQ(requests[1].request, platform::UsbPtpPipe::getDeviceStatusRequest);
}

TEST(LibusbPipe, ABusyCameraIsReportedAndTakenOnceFreed) {
    TESTBED(bed);
    bed.camera.busy = true;  // another program has claimed the interface
    START(bed);
    auto refusals = [&] {
        std::lock_guard lock(bed.mutex);
        return bed.refused;
    };
    // Enumeration and the testbed's arrival may both report it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !refusals().isEmpty(); }));
    EXPECT_EQ(refusals()[0].error, EBUSY);
    EXPECT_EQ(refusals()[0].node, QStringLiteral("/dev/bus/usb/001/002"));
    EXPECT_TRUE(refusals()[0].reason().contains(QStringLiteral("gphoto2"))) << refusals()[0].reason().toStdString();
    // Still held: refused again. Freed: taken.
    const qsizetype before = refusals().size();
    platform::LibusbPipe::retryRefused();
    ASSERT_TRUE(testsupport::spinUntil([&] { return refusals().size() > before; }));
    EXPECT_FALSE(bed.device());
    {
        std::lock_guard lock(bed.camera.mutex);
        bed.camera.busy = false;
    }
    platform::LibusbPipe::retryRefused();
    ASSERT_TRUE(bed.waitForDevice());
}

}  // namespace usbfs
