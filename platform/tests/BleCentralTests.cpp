// The central over the real QtBluetooth, with a BlueZ stand-in on the test's
// private system bus.

#include "platform/devices/BleCentral.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ble/BleFake.h"

#include <gtest/gtest.h>

using platform::BleCentral;
using platform::BlePeripheralPtr;

namespace {

// Drives a BleCentral against a fake BlueZ service and judges each step by the callbacks that come
// back. Recorder hands out a delegate whose closures append what they get to lists; a test calls
// the central, spins the main loop until the matching list fills, then checks its content. The
// fake must be up, with its peripherals added, before the central is made and starts to scan. The
// closures hold the Recorder's address, so it is declared before the central and outlives it.
struct Recorder {
    QList<BleCentral::State> states;
    QList<std::pair<BlePeripheralPtr, int>> found;
    QList<BlePeripheralPtr> connected, disconnected, servicesOf, failed;
    QStringList characteristicsOf;
    QList<int> rssiReads;

    // The closures capture this, so a Recorder that is copied or moved after this call would leave
    // them writing into the old object.
    BleCentral::Delegate delegate() {
        BleCentral::Delegate d;
        d.didUpdateState = [this](BleCentral::State s) { states << s; };
        d.didDiscover = [this](const BlePeripheralPtr& p, int rssi) { found.append({p, rssi}); };
        d.didConnect = [this](const BlePeripheralPtr& p) { connected << p; };
        d.didFailToConnect = [this](const BlePeripheralPtr& p, const QString&) { failed << p; };
        d.didDisconnect = [this](const BlePeripheralPtr& p) { disconnected << p; };
        d.didDiscoverServices = [this](const BlePeripheralPtr& p, const std::optional<QString>&) { servicesOf << p; };
        // A failed discovery is recorded as "FFE0 error" instead of "FFE0", so the comparison with
        // the bare UUID fails on an error as well as on a wrong service.
        d.didDiscoverCharacteristics = [this](const BlePeripheralPtr&, const QString& s, const std::optional<QString>& e) {
            characteristicsOf << s + (e ? QStringLiteral(" error") : QString());
        };
        d.didReadRssi = [this](const BlePeripheralPtr&, int rssi) { rssiReads << rssi; };
        return d;
    }
    BlePeripheralPtr named(const QString& name) const {
        // The name is optional: a peripheral without one equals no text and is passed over. Among
        // several of the same name the first one found wins.
        for (const auto& [p, rssi] : found)
            if (p->name() == name) return p;
        return nullptr;
    }
};

TEST(BleCentral, CanonicalUuidTexts) {
    EXPECT_EQ(BleCentral::canonicalUuid("ffe0"), "FFE0");
    // A UUID on the Bluetooth base shortens to its leading digits: 0000ffe0 fits four, while
    // 1234abcd has a non-zero upper half and needs eight. One off the base keeps its full length
    // and loses its braces.
    EXPECT_EQ(BleCentral::canonicalUuid("0000ffe0-0000-1000-8000-00805f9b34fb"), "FFE0");
    EXPECT_EQ(BleCentral::canonicalUuid("1234abcd-0000-1000-8000-00805f9b34fb"), "1234ABCD");
    EXPECT_EQ(BleCentral::canonicalUuid("{6e400001-b5a3-f393-e0a9-e50e24dcca9e}"), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    const QString id = BleCentral::identifierForAddress("AA:BB:CC:DD:EE:01");
    // The identifier does not depend on the letter case of the address; 36 characters are 32 hex
    // digits and four hyphens.
    EXPECT_EQ(id, BleCentral::identifierForAddress("aa:bb:cc:dd:ee:01"));
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id.size(), 36);
    EXPECT_NE(id, BleCentral::identifierForAddress("AA:BB:CC:DD:EE:02"));
}

TEST(BleCentral, FindsFilteredPeripheralsConnectsAndWrites) {
    testsupport::BleFake fake;
    ASSERT_TRUE(fake.ready()) << fake.error().toStdString();
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:01", "LED-1", -64, {"FFE0"}}));
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:02", "Other", -50, {"180F"}, "180F", {{"2A19", "read"}}}));
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:03", "", -70, {"FFE0"}}));
    Recorder r;
    BleCentral central(r.delegate());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.states.isEmpty(); }, 10000));
    EXPECT_EQ(r.states.last(), BleCentral::State::poweredOn);
    central.scanForPeripherals(QStringList{"ffe0"});
    // Two of the three peripherals advertise FFE0, and the lower-case filter must match them too.
    ASSERT_TRUE(testsupport::spinUntil([&] { return r.found.size() >= 2; }, 10000));
    const BlePeripheralPtr led = r.named("LED-1");
    ASSERT_TRUE(led);
    EXPECT_EQ(led->identifier(), BleCentral::identifierForAddress("AA:BB:CC:DD:EE:01"));
    EXPECT_FALSE(r.named("Other")) << "filtered out by its advertised service";
    // The third peripheral was added with an empty name, which has to arrive as no name at all.
    bool nameless = false;
    for (const auto& [p, rssi] : r.found) nameless |= !p->name().has_value();
    EXPECT_TRUE(nameless);
    EXPECT_TRUE(central.isScanning());
    central.stopScan();

    central.connect(led);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.connected.isEmpty(); }, 10000));
    central.discoverServices(led, {"FFE0"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.servicesOf.isEmpty(); }, 10000));
    ASSERT_EQ(led->services().size(), 1);
    EXPECT_EQ(led->services()[0].uuid, "FFE0");
    central.discoverCharacteristics(led, "FFE0");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.characteristicsOf.isEmpty(); }, 10000));
    EXPECT_EQ(r.characteristicsOf, QStringList{"FFE0"});
    ASSERT_EQ(led->services()[0].characteristics.size(), 1);
    EXPECT_EQ(led->services()[0].characteristics[0].uuid, "FFE1");
    // In the GATT property bits 0x04 is write without response and 0x08 is write; both must be
    // set, as both kinds are used below.
    EXPECT_EQ(led->services()[0].characteristics[0].properties & 0x0C, 0x0C);

    // The last argument asks for a response: false must reach the peripheral as a "command", true
    // as a "request", in the order of the calls.
    central.writeValue(led, "FFE0", "FFE1", QByteArray::fromHex("0D0A41"), false);
    central.writeValue(led, "FFE0", "FFE1", QByteArray::fromHex("FF8000"), true);
    ASSERT_TRUE(fake.waitForWrites(2));
    const auto writes = fake.writes();
    EXPECT_EQ(writes[0].bytes, QByteArray::fromHex("0D0A41"));
    EXPECT_EQ(writes[0].type, "command");
    EXPECT_EQ(writes[1].bytes, QByteArray::fromHex("FF8000"));
    EXPECT_EQ(writes[1].type, "request");

    central.readRssi(led);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.rssiReads.isEmpty(); }, 10000));
    EXPECT_EQ(r.rssiReads[0], -64);

    ASSERT_TRUE(fake.drop("AA:BB:CC:DD:EE:01"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.disconnected.isEmpty(); }, 10000));
    EXPECT_EQ(r.disconnected[0], led);
}

TEST(BleCentral, PowerChangesAndFailedConnects) {
    testsupport::BleFake fake;
    ASSERT_TRUE(fake.ready()) << fake.error().toStdString();
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:04", "LED-4", -60, {"FFE0"}}));
    ASSERT_TRUE(fake.failConnect("AA:BB:CC:DD:EE:04"));
    Recorder r;
    BleCentral central(r.delegate());
    // The scan waits for the first state report. From here on the list is not empty, which the
    // calls of states.last() below rely on.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.states.isEmpty(); }, 10000));
    central.scanForPeripherals(std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return r.named("LED-4") != nullptr; }, 10000));
    central.connect(r.named("LED-4"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !r.failed.isEmpty(); }, 15000));
    // A refused connection reports through didFailToConnect alone, without a didConnect before it.
    EXPECT_TRUE(r.connected.isEmpty());
    ASSERT_TRUE(fake.setPowered(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return r.states.last() == BleCentral::State::poweredOff; }, 10000));
    ASSERT_TRUE(fake.setPowered(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return r.states.last() == BleCentral::State::poweredOn; }, 10000));
}

}  // namespace
