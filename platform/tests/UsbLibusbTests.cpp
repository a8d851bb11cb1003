// The libusb side of the USB camera browser on a umockdev testbed (run
// under umockdev-wrapper): a still-image device with its three endpoints is
// listed, and authorisation opens its node. usbfs transfers are not mocked.

// GLib before Qt: Qt's "signals" keyword breaks GLib's headers.
#include <umockdev.h>

#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/devices/LibusbPipe.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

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
