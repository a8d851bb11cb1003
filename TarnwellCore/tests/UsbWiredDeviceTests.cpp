// The wired camera device: the maker table over real cameras' DeviceInfo
// strings, model tidying, the resolve time-out (one block call), the camera
// made per maker, sessions and device callbacks, and discovery through the
// platform's USB browser.

#include "UsbTestSupport.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "TarnwellCore/GenericWired/WiredCameraDevice.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::PTPResponder;
using testsupport::spinUntil;
using usbtest::SimulatedCamera;
using Type = WiredCameraDevice::DetectedCameraType;

namespace {

// The four strings and the operation list that a simulated camera reports about itself. The
// default operations are PTP's GetDeviceInfo, OpenSession and CloseSession; a row that needs more
// appends to them.
struct Identity {
    QString manufacturer, model, version, serial;
    QList<quint16> operations{0x1001, 0x1002, 0x1003};
};

// Packs an Identity as a PTP DeviceInfo dataset. The dataset carries no field tags, so a reader
// finds each value by position alone: the fields must be written in exactly this order and width,
// or everything after a slip is misread.
QByteArray deviceInfo(const Identity& id) {
    DataWriter w;
    w.writeU16(100).writeU32(6).writeU16(100).writePTPString(QString()).writeU16(0);
    // A PTP array is a 32-bit element count followed by its elements, here 16 bits each. The
    // default identity therefore writes the count 3 and then six bytes of codes.
    w.writeU32(quint32(id.operations.size()));
    for (quint16 op : id.operations) w.writeU16(op);
    w.writeU32(2).writeU16(0x4002).writeU16(0x4003);
    // The two empty arrays, device properties and capture formats, still need their zero counts.
    // Without them the image format count and the strings behind it would be read from the wrong
    // place.
    w.writeU32(0).writeU32(0).writeU32(1).writeU16(0x3801);
    w.writePTPString(id.manufacturer).writePTPString(id.model).writePTPString(id.version).writePTPString(id.serial);
    return w.take();
}

// The handler keeps its own copy of the reply function and runs it for each GetDeviceInfo request.
// Whatever that function captures by reference must therefore outlive the responder's use of it.
void answerDeviceInfo(PTPResponder& responder, std::function<PTPResponder::Reply()> reply) {
    responder.setHandler(0x1001, [reply](const auto&) { return reply(); });
}

// What the completion of one resolve reported. Calls are counted rather than flagged, so that a
// second completion would show up as 2.
struct Resolved {
    int calls = 0;
    std::optional<platform::Error> error;
};

// Starts resolving and returns at once, with the completion sent to the main queue. The record is
// shared with the callback, so a late completion still writes to live memory even if the caller
// has let go of its copy. Callers wait with spinUntil until calls reaches 1.
std::shared_ptr<Resolved> resolve(WiredCameraDevice& device) {
    auto r = std::make_shared<Resolved>();
    device.resolveMetadata(
        [r](const auto&, const std::optional<platform::Error>& e) {
            ++r->calls;
            r->error = e;
        },
        platform::DispatchQueue::main());
    return r;
}

TEST(WiredCameraDevice, MakerTableOverRealDeviceInfo) {
    struct Row {
        const char* what;
        std::optional<Identity> identity;  // none: the camera answers 0x2019
        Type type;
        QString model;
        QString manufacturer;
    };
    Identity g7x{"Canon.Inc", "Canon PowerShot G7 X Mark III", "3-1.3.2", "1234"};
    // The copy is taken before 0x912C is appended, so the two PowerShot rows differ in that one
    // operation and nothing else. It alone moves the expected type from generic to canon.
    Identity g7xWithout912C = g7x;
    g7x.operations << 0x912C;
    const Row rows[] = {
        // The device info reads "Canon.Inc" as "Canon Inc.".
        {"Canon EOS R6", Identity{"Canon.Inc", "Canon EOS R6", "3-1.0.0", "C1"}, Type::canon, "Canon EOS R6",
         "Canon Inc."},
        {"PowerShot with 0x912C", g7x, Type::canon, "Canon PowerShot G7 X Mark III", "Canon Inc."},
        {"PowerShot without 0x912C", g7xWithout912C, Type::generic, "Canon PowerShot G7 X Mark III", "Canon Inc."},
        {"Nikon Z 6", Identity{"Nikon Corporation", "Z 6", "V1.00", "N1"}, Type::nikon, "Z 6", "Nikon Corporation"},
        {"Sony ZV-E10", Identity{"Sony Corporation", "ZV-E10", "1.00", "S1"}, Type::sony, "ZV-E10",
         "Sony Corporation"},
        {"Panasonic GH5", Identity{"Panasonic", "DC-GH5", "2.3", "P1"}, Type::generic, "DC-GH5", "Panasonic"},
        {"FUJIFILM X-S10", Identity{"FUJIFILM", "X-S10", "1.00", "F1"}, Type::generic, "X-S10", "FUJIFILM"},
        {"no model", Identity{"Nikon Corporation", "", "V1.00", "N2"}, Type::generic, "Browser Name",
         "Nikon Corporation"},
        {"0x2019", std::nullopt, Type::generic, "Browser Name", ""},
        {"EOS-1D X Mark III", Identity{"Canon.Inc", "Canon EOS-1D X Mark III", "1", ""}, Type::canon,
         "Canon EOS-1D X III", "Canon Inc."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TestEnvironment env;
        // This name differs from every model in the table, so a row that expects "Browser Name"
        // proves that the name came from the device and not from the device info.
        SimulatedCamera camera("Browser Name");
        // A row without an identity answers with a bare response code and no data. That still
        // counts as resolved without an error: the type becomes generic, the model falls back to
        // the device's name, and maker and serial stay empty.
        answerDeviceInfo(*camera.responder, [&] {
            return r.identity ? PTPResponder::Reply::withData(deviceInfo(*r.identity))
                              : PTPResponder::Reply::withCode(0x2019);
        });
        auto device = WiredCameraDevice::create(camera.device, "client");
        auto resolved = resolve(*device);
        ASSERT_TRUE(spinUntil([&] { return resolved->calls == 1; }));
        EXPECT_FALSE(resolved->error);
        EXPECT_TRUE(device->metadataHasBeenResolved());
        EXPECT_EQ(device->detectedCameraType(), r.type);
        EXPECT_EQ(device->model(), r.model);
        EXPECT_EQ(device->manufacturer(), r.manufacturer);
        // A null QString compares equal to an empty one, so the refused request and the EOS-1D X
        // row with its empty serial are checked the same way.
        const QString serial = r.identity ? r.identity->serial : QString();
        EXPECT_EQ(device->serialNumber(), serial);
        EXPECT_EQ(device->cameraId(), serial);
        // One request in all: GetDeviceInfo is allowed outside a session in PTP, and resolving
        // opens none. The size is asserted first because the next line indexes the list.
        ASSERT_EQ(camera.responder->requests().size(), 1);
        EXPECT_EQ(camera.responder->requests()[0].code, 0x1001);
    }
}

TEST(WiredCameraDevice, TidiesModelNames) {
    // Just the EOS-1D X rows lose the word "Mark", with or without the "Canon" prefix. The other
    // rows guard against a plain text replacement, which would also shorten "EOS 5D Mark IV" or
    // damage "Mark-1".
    const std::pair<const char*, const char*> rows[] = {
        {"Canon EOS-1D X Mark III", "Canon EOS-1D X III"},
        {"EOS-1D X Mark II", "EOS-1D X II"},
        {"Canon EOS R6 Mark II", "Canon EOS R6 Mark II"},
        {"EOS 5D Mark IV", "EOS 5D Mark IV"},
        {"Mark-1", "Mark-1"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(WiredCameraDevice::tidyModelName(in), out) << in;
}

TEST(WiredCameraDevice, NoPTPResolvesAtOnceAsGeneric) {
    testsupport::TestEnvironment env;
    // With no capabilities the device has nothing to ask, so the clock is not advanced here: the
    // completion has to come without the time-out. The empty request list then shows that no PTP
    // command was tried.
    SimulatedCamera camera("No PTP", platform::CameraDeviceCapability::None);
    auto device = WiredCameraDevice::create(camera.device, "client");
    auto resolved = resolve(*device);
    ASSERT_TRUE(spinUntil([&] { return resolved->calls == 1; }));
    EXPECT_FALSE(resolved->error);
    EXPECT_EQ(device->detectedCameraType(), Type::generic);
    EXPECT_TRUE(camera.responder->requests().isEmpty());
}

TEST(WiredCameraDevice, SilenceTimesOutAfterFourSecondsAndALateAnswerOnlyFillsFields) {
    testsupport::TestEnvironment env;
    usbtest::LogLines errors(TWLLogFlag::Error);
    SimulatedCamera camera("Late");
    answerDeviceInfo(*camera.responder, [] {
        auto r = PTPResponder::Reply::withData(deviceInfo({"Nikon Corporation", "Z 6", "V1.00", "N1"}));
        // The answer is due at 6.0 s, two seconds after the time-out at 4.0 s, so both events can
        // be observed separately on the test clock.
        r.delay = platform::seconds(6.0);
        return r;
    });
    auto device = WiredCameraDevice::create(camera.device, "client");
    auto resolved = resolve(*device);
    // The request has to reach the responder before the clock moves. Otherwise the answer's delay
    // would start from a later time and the sums below would no longer hold.
    ASSERT_TRUE(spinUntil([&] { return camera.responder->requests().size() == 1; }));
    platform::Clock::shared().advance(platform::seconds(3.9));
    // Draining runs whatever was queued up to 3.9 s. Without it, zero calls might just mean that a
    // completion had not yet had its turn.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(resolved->calls, 0);
    // 3.9 s + 0.1 s reaches the 4.0 s limit exactly, which pins the time-out to between those two
    // steps.
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(spinUntil([&] { return resolved->calls == 1; }));
    ASSERT_TRUE(resolved->error);
    EXPECT_EQ(resolved->error->code, 1014);
    EXPECT_FALSE(device->metadataHasBeenResolved());
    EXPECT_EQ(errors.count("WiredCameraDevice: Resolving metadata timed out"), 1);

    // 4.0 s + 2.0 s = 6.0 s, when the delayed answer arrives. It fills in type and model and marks
    // the metadata as resolved, although the completion has already reported error 1014.
    platform::Clock::shared().advance(platform::seconds(2.0));
    ASSERT_TRUE(spinUntil([&] { return device->metadataHasBeenResolved(); }));
    // A second completion would be waiting on the main queue by now; draining gives it the chance
    // to run before the count is checked.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(resolved->calls, 1);
    EXPECT_EQ(device->detectedCameraType(), Type::nikon);
    EXPECT_EQ(device->model(), "Z 6");
}

TEST(WiredCameraDevice, MakesTheCameraOfItsMaker) {
    struct Row {
        const char* what;
        Identity identity;
        // Tests the concrete class with a dynamic cast, since createCamera returns the common base
        // type.
        std::function<bool(const std::shared_ptr<TWLCamera>&)> isExpected;
        bool staysRegistered;  // the Canon camera makes its transport when it connects
    };
    const Row rows[] = {
        {"nikon", {"Nikon Corporation", "Z 6", "V1.00", "N1"},
         [](const auto& c) { return bool(std::dynamic_pointer_cast<TWLNikonCamera>(c)); }, false},
        {"canon", {"Canon.Inc", "Canon EOS R6", "1", "C1"},
         [](const auto& c) { return bool(std::dynamic_pointer_cast<RVEOSCamera>(c)); }, true},
        {"sony", {"Sony Corporation", "ZV-E10", "1.00", "S1"},
         [](const auto& c) { return bool(std::dynamic_pointer_cast<AdaptablePTPCamera>(c)); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TestEnvironment env;
        SimulatedCamera camera;
        answerDeviceInfo(*camera.responder, [&] { return PTPResponder::Reply::withData(deviceInfo(r.identity)); });
        auto device = WiredCameraDevice::create(camera.device, "client");
        auto resolved = resolve(*device);
        ASSERT_TRUE(spinUntil([&] { return resolved->calls == 1; }));
        // The class of the camera follows the detected type, so resolving has to finish before
        // this call.
        auto cameraObject = device->createCamera();
        EXPECT_TRUE(r.isExpected(cameraObject));
        bool registered = false;
        // Looks for this device among the delegates still registered on the platform camera. The
        // cast picks the delegate base of the device, because with several base classes the
        // object's own address and that of its base can differ.
        for (const auto& d : ICCameraDeviceExtension::registeredDelegates(camera.device))
            registered = registered || d.get() == static_cast<ICCameraDeviceDelegate*>(device.get());
        EXPECT_EQ(registered, r.staysRegistered);
        // The camera goes first and the queue is drained after it, so that work queued by its
        // destruction runs while the device, the simulated camera and the environment still exist.
        cameraObject.reset();
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
}

// Serves both as device delegate and as discovery service delegate and writes to one log, so the
// order of callbacks across the two interfaces can be compared.
struct DeviceDelegate : TWLWiredCameraDeviceDelegate, TWLCameraDiscoveryServiceDelegate {
    void deviceDidFinishLoadingCatalog(WiredCameraDevice&) override { log << "catalog"; }
    void deviceDidUpdateCapabilities(WiredCameraDevice&) override { log << "capabilities"; }
    void deviceDidDisconnect(WiredCameraDevice&) override { log << "disconnect"; }
    void serviceShouldBeForciblyRemoved(TWLCameraDiscoveryService&) override { log << "remove service"; }
    QStringList log;
};

TEST(WiredCameraDevice, SessionsAndDeviceCallbacks) {
    testsupport::TestEnvironment env;
    SimulatedCamera camera;
    auto device = WiredCameraDevice::create(camera.device, "client");
    auto delegate = std::make_shared<DeviceDelegate>();
    device->setDeviceDelegate(delegate);
    device->setDelegate(delegate);
    // Equality goes by the underlying platform camera: a second device with another client name is
    // still equal.
    EXPECT_TRUE(WiredCameraDevice::create(camera.device, "other")->isEqual(*device));
    EXPECT_TRUE(device->description().endsWith(": Wired camera named Simulated Camera"));

    // Nothing open: closing completes at once without a disconnection.
    std::optional<std::optional<platform::Error>> closed;
    device->closeSession([&](const auto& e) { closed = e; });
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(*closed);

    std::optional<std::optional<platform::Error>> opened;
    device->openSession([&](const auto& e) { opened = e; });
    // Waits for the completion and for the catalog callback, in whichever order they come. Going
    // on after the first could let "catalog" land behind "disconnect" and upset the log check
    // below.
    ASSERT_TRUE(spinUntil([&] { return opened.has_value() && delegate->log.contains("catalog"); }));
    EXPECT_FALSE(*opened);
    EXPECT_TRUE(device->hasOpenSession());
    // Open already: at once, nothing asked of the camera.
    const auto asked = camera.responder->requests().size();
    // Cleared so that a value found right after the call must come from this call. There is no
    // spinning here, which proves that the completion ran before openSession returned.
    opened.reset();
    device->openSession([&](const auto& e) { opened = e; });
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(camera.responder->requests().size(), asked);

    // A successful close is heard twice: the device's callback and the completion.
    closed.reset();
    device->closeSession([&](const auto& e) { closed = e; });
    ASSERT_TRUE(spinUntil([&] { return closed.has_value(); }));
    EXPECT_FALSE(device->hasOpenSession());
    EXPECT_EQ(delegate->log, (QStringList{"catalog", "disconnect", "disconnect"}));

    // The pipe is cut before the event is sent, so the device meets a camera that is already gone.
    // The session was closed earlier, yet the removal still reports a disconnection.
    camera.pipe->unplug();
    camera.pipe->sendEvent(0x4002);  // the interrupt endpoint reports the removal
    ASSERT_TRUE(spinUntil([&] { return delegate->log.contains("remove service"); }));
    // Skips the three entries checked above. The removal adds exactly one "disconnect", and it
    // comes before the request to remove the service.
    EXPECT_EQ(delegate->log.mid(3), (QStringList{"disconnect", "remove service"}));
}

TEST(WiredCameraDevice, DiscoveryFindsAPluggedCameraThroughTheBrowserAndDropsItWhenUnplugged) {
    testsupport::TestEnvironment env;
    auto& browser = platform::CameraDeviceBrowser::shared();
    SimulatedCamera camera("Z 6");
    answerDeviceInfo(*camera.responder, [] {
        return PTPResponder::Reply::withData(deviceInfo({"Nikon Corporation", "Z 6", "V1.00", "N1"}));
    });
    // The camera arrives before the search begins, so discovery has to pick up devices the browser
    // already knows, not just new arrivals.
    browser.deviceArrived(camera.device);
    auto discovery = TWLCameraDiscovery::create();
    discovery->setDiscoveryMode(TWLCameraDiscoveryMode::Wired);
    // Keeps the search off the network, so the one camera found can only be the simulated one.
    discovery->setMDNSBrowsingEnabled(false);
    discovery->beginSearching();
    ASSERT_TRUE(spinUntil([&] { return discovery->availableCameras().size() == 1; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<TWLNikonCamera>(discovery->availableCameras()[0]));

    browser.deviceLeft(camera.device);
    // The browser's list is checked without waiting: deviceLeft takes the camera out before it
    // returns.
    EXPECT_TRUE(browser.devices().isEmpty());
    discovery->stopSearching();
    ASSERT_TRUE(testsupport::drainMainQueue());
}

TEST(WiredCameraDevice, AGenericCameraPluggedInIsFoundConnectedAndRemovedWhenUnplugged) {
    testsupport::TestEnvironment env;
    auto& browser = platform::CameraDeviceBrowser::shared();
    SimulatedCamera camera("X-S10");
    answerDeviceInfo(*camera.responder, [] {
        return PTPResponder::Reply::withData(deviceInfo({"FUJIFILM", "X-S10", "1.00", "F1"}));
    });
    browser.deviceArrived(camera.device);
    auto discovery = TWLCameraDiscovery::create();
    discovery->setDiscoveryMode(TWLCameraDiscoveryMode::Wired);
    discovery->setMDNSBrowsingEnabled(false);
    discovery->beginSearching();
    ASSERT_TRUE(spinUntil([&] { return discovery->availableCameras().size() == 1; }));
    // Held in its own pointer so that its state can still be read after discovery has dropped it.
    auto generic = std::dynamic_pointer_cast<GenericWiredCamera>(discovery->availableCameras()[0]);
    ASSERT_TRUE(generic);
    // The display name is the model and the identifier is the serial number, "F1" from the device
    // info above.
    EXPECT_EQ(generic->friendlyDisplayName(), "X-S10");
    EXPECT_EQ(generic->friendlyIdentifier(), "F1");

    bool connected = false;
    // Becomes true on a completion without an error, so a failed connection leaves the wait below
    // to run out. The flag is captured by reference and must outlive the connection attempt.
    generic->connectWithFlags({}, {}, {}, [&](const auto& e, const auto&) { connected = !e; });
    ASSERT_TRUE(spinUntil([&] { return generic->device()->hasOpenSession(); }));
    // The open session and the drained queue come before the clock jump, so that a timer started
    // by opening is already set when the five seconds pass.
    ASSERT_TRUE(testsupport::drainMainQueue());
    platform::Clock::shared().advance(platform::seconds(5.0));
    ASSERT_TRUE(spinUntil([&] { return connected; }));

    browser.deviceLeft(camera.device);
    ASSERT_TRUE(spinUntil([&] { return discovery->availableCameras().isEmpty(); }));
    EXPECT_EQ(generic->connectionState(), TWLCameraConnectionState::NotConnected);
    // Pulling the cable is not a disconnection the app asked for, so it must be reported as
    // unexpected.
    EXPECT_FALSE(generic->disconnectionWasExpected());
    discovery->stopSearching();
    ASSERT_TRUE(testsupport::drainMainQueue());
}

}  // namespace
