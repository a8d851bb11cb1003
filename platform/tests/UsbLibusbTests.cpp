// The libusb side of the USB camera browser on a umockdev testbed (run
// under umockdev-wrapper): a still-image device with its three endpoints is
// listed, and authorisation opens its node; usbfs transfers served by
// umockdev's ioctl handler.

// GLib before Qt: Qt's "signals" keyword breaks GLib's headers.
#include <umockdev.h>

#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/devices/LibusbPipe.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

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

    // Once per URB: a discarded one may still be answered by the camera.
    void finish(const Urb& u, platform::UsbPtpPipe::Status status, const QByteArray& in, int outLength) {
        std::lock_guard lock(mutex);
        if (pending.erase(u.urb->client_addr) == 0) return;
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        if (!in.isEmpty()) memcpy(u.buffer->data, in.constData(), std::min<size_t>(in.size(), u.buffer->data_len));
        urb->actual_length = in.isEmpty() ? outLength : int(in.size());
        urb->status = status == platform::UsbPtpPipe::Status::Ok          ? 0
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
            // One URB per transfer, as large as libusb asks.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(quint32), nullptr);
            *reinterpret_cast<quint32*>(caps->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_IOCTL:
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            const unsigned int endpoint = *reinterpret_cast<unsigned int*>(ep->data);
            g_object_unref(ep);
            g_object_ref(client);
            pipe->clearHalt(endpoint & 0x80 ? platform::UsbPtpPipe::Endpoint::BulkIn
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
            if (urb.type == USBDEVFS_URB_TYPE_CONTROL)  // descriptor reads: the camera stalls them
                platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)->async(
                    [finished] { finished(platform::UsbPtpPipe::Status::Stall, {}); });
            else if (!(urb.endpoint & 0x80))
                pipe->bulkOut(QByteArray(reinterpret_cast<const char*>(u.buffer->data), length),
                              [finished](platform::UsbPtpPipe::Status s, const QByteArray&) { finished(s, {}); });
            else if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT)
                pipe->interruptIn(length, finished);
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

// Disabled: it passes, but umockdev 0.17's preload aborts about one run in
// ten ("Destroying IoctlClient with open stream", then EOF on its socket)
// while libusb's event thread polls the node (the emulated node is always
// ready, so libusb reaps in a busy loop) and another thread opens or closes
// a second handle on it. Run it by hand with --gtest_also_run_disabled_tests.
TEST(LibusbPipe, DISABLED_UsbfsTransfersReachTheSimulatedCamera) {
    testsupport::TestEnvironment env;
    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed);
        GTEST_SKIP() << "needs umockdev-wrapper";
    }
    auto responder = std::make_shared<PTPResponder>();
    responder->setHandler(0x1001, [](const auto&) { return PTPResponder::Reply::withData(QByteArray("info")); });
    Camera camera;
    camera.pipe = USBPTPSimulatorPipe::create(responder);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &camera);
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, stillImageCamera, &error)) << (error ? error->message : "");
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, "/dev/bus/usb/001/002", handler, &error))
        << (error ? error->message : "");

    auto found = std::make_shared<platform::CameraDevicePtr>();
    auto mutex = std::make_shared<std::mutex>();
    ASSERT_TRUE(platform::LibusbPipe::watchHotplug(
        [found, mutex](const platform::CameraDevicePtr& d) {
            std::lock_guard lock(*mutex);
            if (!*found) *found = d;
        },
        [](const QString&) {}));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(*mutex);
        return *found != nullptr;
    })) << camera.unknown.join(',').toStdString();
    platform::CameraDevicePtr device;
    {
        std::lock_guard lock(*mutex);
        device = *found;
    }
    QByteArray in, response;
    std::optional<platform::Error> failure;
    bool done = false;
    QByteArray command = QByteArray::fromHex("0c0000000100011007000000");
    device->requestSendPTPCommand(command, std::nullopt, [&](const QByteArray& i, const QByteArray& r, const auto& e) {
        in = i;
        response = r;
        failure = e;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; })) << camera.unknown.join(',').toStdString();
    EXPECT_FALSE(failure) << (failure ? failure->code : 0);
    EXPECT_EQ(in, QByteArray("info"));
    EXPECT_EQ(response.mid(6, 2), QByteArray::fromHex("0120"));
    EXPECT_EQ(camera.pipe->wireTransactionIds(), QList<uint32_t>{1});
    // The device and its libusb pipe end with the test; the pipe's URBs come back discarded.
    device->noteRemoved();
    std::weak_ptr<platform::CameraDevice> gone = device;
    device.reset();
    {
        std::lock_guard lock(*mutex);
        found->reset();
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return gone.expired(); }));
    {
        std::lock_guard lock(camera.mutex);
        EXPECT_TRUE(camera.pending.empty());
    }
    umockdev_testbed_detach_ioctl(testbed, "/dev/bus/usb/001/002", nullptr);
    g_object_unref(handler);
    g_object_unref(testbed);
}

}  // namespace usbfs
