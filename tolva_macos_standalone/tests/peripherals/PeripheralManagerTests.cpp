// The Bluetooth device manager over the real central and a BlueZ stand-in:
// scanning, connecting, ignoring, profiles from the store and the commands
// written for kiosk states.

#include "tests/imaging/ImagingTestSupport.h"

#include "model/DeviceSettings.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "services/MyApplication.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ble/BleFake.h"

#include <gtest/gtest.h>

using namespace tolva;
using testsupport::BleFake;
using testsupport::spinUntil;

namespace {

// Shared by the tests so that dropping or ignoring the accessory names the same peripheral that
// was added to the fake.
const QString ledAddress = QStringLiteral("AA:BB:CC:DD:EE:10");

// Builds the profile in its raw stored form. Tests pass it through TolvaDeviceProfileDoc::decode
// or write it to the database, and change or remove single fields to get a variant.
QVariantMap ledProfile(const QString& name = QStringLiteral("LED strip"), qint64 minBuild = 1) {
    return QVariantMap{
        {"documentId", "led"},
        {"name", name},
        {"commands",
         QVariantMap{{"color", QVariantMap{{"description", "Colour"}, {"command", "{{uint8-r}}{{uint8-g}}{{uint8-b}}"}}},
                     {"blink", QVariantMap{{"description", "Blink"}, {"command", "B\\r"}}}}},
        {"defaults", QVariantMap{{"appStart", "color,1,2,3"},
                                 {"showingAttractScreen", "color,0,0,255"},
                                 {"noTouches", "blink"},
                                 {"experienceSelection", "nothere"}}},
        {"serviceDiscoveryRequiresConnect", false},
        {"peripheralNamePrefix", "LED"},
        {"peripheralService", "FFE0"},
        {"minBuild", minBuild},
        {"onConnectCommand", "\\rA\\t"},
    };
}

// Members are built in this order and destroyed in reverse, so the environment stands before the
// fake and the manager are touched and outlives the fake. The manager is the shared instance, not
// one made for the test.
struct ManagerFixture : ::testing::Test {
    testsupport::TestEnvironment env;
    BleFake fake;
    TolvaDeviceManager& manager = TolvaDeviceManager::shared();

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a fake
        // that never came up.
        ASSERT_TRUE(fake.ready()) << fake.error().toStdString();
        // Default settings replace whatever was current, so no profile or mapping is set until the
        // test sets one, and the tests that read the settings back have some to read.
        Current::setDeviceSettings(DeviceSettings());
    }
    // The ignore list lives in the standard defaults, outside the manager. Left there, it could
    // make a later test ignore the LED peripheral.
    void TearDown() override { platform::Defaults::standard().remove(TolvaDeviceManager::blacklistedKey); }
    // The true overwrites the mappings in the settings with the profile's own, so the states below
    // use the profile's defaults.
    void useLedProfile() { manager.setBluetoothProfileDoc(TolvaDeviceProfileDoc::decode(ledProfile()), true); }
    // Compares the whole history of the fake, in order, not just what is new. A caller therefore
    // repeats all earlier writes and adds the new ones at the end; an unwanted write in between
    // makes the lists differ.
    bool writesAre(const QList<QByteArray>& expected) {
        if (!fake.waitForWrites(int(expected.size()))) return false;
        QList<QByteArray> got;
        for (const auto& w : fake.writes()) got << w.bytes;
        return got == expected;
    }
    // The write is asynchronous, so the main loop spins until the completion has run; a load
    // started afterwards finds the document. It returns void because ASSERT_TRUE can only be used
    // in a void function.
    void store(const QString& path, const QVariantMap& data) {
        bool done = false;
        platform::cloud::Database::database()->document(path).setData(data, [&](const auto&) { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    }
};

TEST_F(ManagerFixture, ConnectsTheProfilesAccessoryAndWritesStateCommands) {
    // All three advertise the profile's service, so the name alone decides: the first starts with
    // "LED", the second has no name and the third has the prefix in lower case.
    ASSERT_TRUE(fake.addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:11", "", -50, {"FFE0"}}));
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:12", "led-lower", -50, {"FFE0"}}));
    useLedProfile();
    // Capturing starts before the scan does, because the counts at the end include the line logged
    // by the first scan.
    testing_support::LogCapture log;
    int changes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TolvaDeviceManager::bluetoothChangedNotification, nullptr, nullptr, [&](const auto&) { ++changes; });
    manager.startScanning();
    // On connect: the on-connect bytes (\r as 0D, other backslashes as written), then appStart's command.
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), QByteArray::fromHex("010203")}));
    EXPECT_EQ(fake.writes()[0].type, "command") << "write without response is preferred";
    ASSERT_EQ(manager.connectedPeripherals().size(), 1);
    EXPECT_EQ(manager.connectedPeripherals()[0]->name(), "LED-1");
    EXPECT_EQ(manager.discoveredPeripherals().size(), 1) << "nameless and case-different names never match";
    EXPECT_GE(changes, 2);
    EXPECT_EQ(manager.wantedCharacteristicsOfConnectedPeripherals().size(), 1);

    // Of these six calls four write: blue, nothing for the repeat, the appStart colour twice,
    // nothing for the missing command, then blue again because it is forced.
    manager.setAppState(TolvaState::showingAttractScreen, false);
    manager.setAppState(TolvaState::showingAttractScreen, false);  // a repeat
    manager.setAppState(TolvaState::appStart, false);
    manager.setAppState(TolvaState::appStart, false);  // never filtered
    manager.setAppState(TolvaState::experienceSelection, false);  // a command the profile lacks
    manager.setAppState(TolvaState::showingAttractScreen, true);  // forced
    const QByteArray rgb = QByteArray::fromHex("010203");
    const QByteArray blue = QByteArray::fromHex("0000FF");
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), rgb, blue, rgb, rgb, blue}));

    // noTouches pulses, then the lasting state comes back after 2.0 s.
    platform::NotificationCenter::defaultCenter().post(MyApplication::noTouchFor180SecNotification);
    // The state changes as soon as the notification is posted, while the bytes arrive later and
    // are checked by the next write list.
    EXPECT_EQ(manager.appState(), TolvaState::noTouches);
    // Stopping one millisecond short and then adding it pins the fallback to exactly 2000 ms: the
    // first list ends with the blink, the second has one more blue.
    platform::Clock::shared().advance(std::chrono::milliseconds(1999));
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), rgb, blue, rgb, rgb, blue, "B\r"}));
    EXPECT_EQ(manager.appState(), TolvaState::noTouches);
    platform::Clock::shared().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), rgb, blue, rgb, rgb, blue, "B\r", blue}));
    EXPECT_EQ(manager.appState(), TolvaState::showingAttractScreen);

    // The last disconnect starts the scan again, which finds and sets the
    // accessory up again: only the on-connect command, the lasting state
    // having been written.
    ASSERT_TRUE(fake.drop(ledAddress));
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), rgb, blue, rgb, rgb, blue, "B\r", blue, QByteArray("\rA\\t")}));
    EXPECT_EQ(log.linesContaining("that was the last connected one so calling startScanInternal()").size(), 1);
    EXPECT_EQ(log.linesContaining("TolvaDeviceManager startScanInternal(), starting scanning for [FFE0]").size(), 2);
    // One line comes from the repeated call above, the other from setting the accessory up again
    // after the drop, when the attract state had already been written.
    EXPECT_EQ(log.linesContaining("debounce - not writing state of Attract screen is showing").size(), 2);
    // The observer's block holds a reference to the local counter, so it has to be removed before
    // the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// No profile is set here, so only the state machine is tested and nothing is written. The three
// seconds used below are longer than the 2.0 s an ephemeral state lasts.
TEST_F(ManagerFixture, AnEphemeralStateCutShortOrWithoutALastingStateNeverFallsBack) {
    manager.setAppState(TolvaState::noTouches, false);
    platform::Clock::shared().advance(std::chrono::seconds(3));
    EXPECT_EQ(manager.appState(), TolvaState::noTouches) << "no lasting state to fall back to";
    manager.setAppState(TolvaState::showingAttractScreen, false);
    manager.setAppState(TolvaState::noTouches, false);
    // A new lasting state arrives while the pulse is still running. The pending fallback must then
    // do nothing; otherwise the attract screen would replace experienceSelection after two
    // seconds.
    manager.setAppState(TolvaState::experienceSelection, false);
    platform::Clock::shared().advance(std::chrono::seconds(3));
    EXPECT_EQ(manager.appState(), TolvaState::experienceSelection);
    // The caller pushes the state to return to before it changes the state. Popping restores it
    // and takes it off the stack; a second pop, on the empty stack, leaves the state alone.
    manager.appStateStack().append(manager.appState());
    manager.setAppState(TolvaState::cameraSettings, false);
    manager.popAppState();
    EXPECT_EQ(manager.appState(), TolvaState::experienceSelection);
    EXPECT_TRUE(manager.appStateStack().isEmpty());
    manager.popAppState();
    EXPECT_EQ(manager.appState(), TolvaState::experienceSelection);
}

TEST_F(ManagerFixture, IgnoredAndUnconnectedPeripheralsAreListedOnly) {
    ASSERT_TRUE(fake.addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:13", "LED-3", -60, {"FFE0"}}));
    // The ignore list holds identifiers derived from the address, not the address itself, so the
    // test has to convert it before comparing.
    const QString ignored = platform::BleCentral::identifierForAddress(ledAddress);
    platform::Defaults::standard().setValue(TolvaDeviceManager::blacklistedKey, QStringList{ignored});
    DeviceSettings settings;
    // With automatic connecting off, LED-3 stays unconnected although it is not ignored, while
    // LED-1 is on the ignore list as well. Both must still be listed.
    settings.tolvaDeviceAutoConnect = false;
    Current::setDeviceSettings(settings);
    useLedProfile();
    manager.startScanning();
    ASSERT_TRUE(spinUntil([&] { return manager.discoveredPeripherals().size() == 2; }, 10000));
    EXPECT_TRUE(manager.connectingPeripherals().isEmpty());
    EXPECT_TRUE(manager.connectedPeripherals().isEmpty());
    // Connecting by hand un-ignores, for good.
    platform::BlePeripheralPtr led;
    // Connecting needs the manager's own peripheral object, so it is looked up among the
    // discovered ones by identifier.
    for (const auto& p : manager.discoveredPeripherals())
        if (p->identifier() == ignored) led = p;
    ASSERT_TRUE(led);
    manager.connectPeripheral(led);
    // Both copies of the list are checked, the manager's and the stored one. If only the first
    // changed, the peripheral would be ignored again after a restart.
    EXPECT_FALSE(manager.blacklistedPeripheralIdentifiers().contains(ignored));
    EXPECT_TRUE(platform::Defaults::standard().value(TolvaDeviceManager::blacklistedKey).toStringList().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return manager.connectedPeripherals().size() == 1; }, 10000));
    // Ignoring does not look for an existing entry: two calls store the identifier twice. The
    // disconnect comes later, which is why the test then waits for the connected list to empty.
    manager.removeAndIgnore(led);
    manager.removeAndIgnore(led);
    EXPECT_EQ(platform::Defaults::standard().value(TolvaDeviceManager::blacklistedKey).toStringList(),
              QStringList({ignored, ignored}));
    ASSERT_TRUE(spinUntil([&] { return manager.connectedPeripherals().isEmpty(); }, 10000));
    // Clears every entry, duplicates included, and also forgets the discovered peripherals.
    manager.unignoreAll();
    EXPECT_TRUE(manager.blacklistedPeripheralIdentifiers().isEmpty());
    EXPECT_TRUE(manager.discoveredPeripherals().isEmpty());
}

TEST_F(ManagerFixture, TheIgnoreListSurvivesARestart) {
    const QString id = platform::BleCentral::identifierForAddress(ledAddress);
    {
        // Two managers of its own stand in for two runs of the app. The block destroys the first
        // before the second is built, so the second can only know the list from the defaults it
        // reads.
        TolvaDeviceManager first;
        first.unignoreAll();
        platform::Defaults::standard().setValue(TolvaDeviceManager::blacklistedKey, QStringList{id});
    }
    TolvaDeviceManager second;
    EXPECT_EQ(second.blacklistedPeripheralIdentifiers(), QStringList{id});
}

TEST_F(ManagerFixture, AUnfilteredScanStopsOnTheFirstReportAfterFiveMinutes) {
    // Neither the name nor the service fits the profile. It is still reported, because this scan
    // is not limited to a service, and its signal strength shows that a report has come in.
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:20", "Other", -60, {"180F"}, "180F", {{"2A19", "read"}}}));
    QVariantMap doc = ledProfile();
    doc["serviceDiscoveryRequiresConnect"] = true;
    testing_support::LogCapture log;
    manager.setBluetoothProfileDoc(TolvaDeviceProfileDoc::decode(doc), true);
    manager.startScanning();
    ASSERT_TRUE(spinUntil([&] { return manager.rssi().size() == 1; }, 10000));
    EXPECT_TRUE(manager.central().isScanning()) << "no report after the limit yet";
    // One second past the limit of 300. Time passing alone does not end the scan; the second
    // peripheral added below brings the report on which the limit is tested.
    platform::Clock::shared().advance(std::chrono::seconds(301));
    EXPECT_TRUE(manager.central().isScanning()) << "the limit is only tested on reports";
    ASSERT_TRUE(fake.addPeripheral({"AA:BB:CC:DD:EE:21", "Other2", -60, {"180F"}, "180F", {{"2A19", "read"}}}));
    ASSERT_TRUE(spinUntil([&] { return !manager.central().isScanning(); }, 10000));
    // The central has stopped, yet the manager still counts scanning as started: the two are
    // separate, and code that wants to know about the radio must ask the central.
    EXPECT_TRUE(manager.scanningStarted());
    EXPECT_EQ(log.linesContaining("starting scanning for (all services)").size(), 1);
    EXPECT_EQ(log.linesContaining("shouldStopScanning() timing out").size(), 1);
}

TEST_F(ManagerFixture, ProfilesFromTheTwoCollections) {
    QVariantMap account{{"uid", "op1"}};
    Current::setUserAccount(account);
    store("config/bluetooth/profiles/led", ledProfile("Shared LED"));
    // The same document id in the operator's own collection and in the shared one. Both appear in
    // the full list, the own one first, and a lookup by id takes the own one.
    store("users-v1/op1/bluetooth-profiles/led", ledProfile("Own LED"));
    // Needs build 2 while the running build is 1, so it is left out. The one after it lacks its
    // service and is left out too.
    store("config/bluetooth/profiles/new", ledProfile("Too new", 2));
    QVariantMap broken = ledProfile("Broken");
    broken.remove("peripheralService");
    store("config/bluetooth/profiles/broken", broken);

    // The optional tells an answer with an empty list from no answer yet, so the wait ends in both
    // cases.
    std::optional<QList<TolvaDeviceProfileDoc>> all;
    manager.loadAllBluetoothProfileDocs([&](const QList<TolvaDeviceProfileDoc>& list) { all = list; });
    ASSERT_TRUE(spinUntil([&] { return all.has_value(); }, 10000));
    QStringList names;
    for (const auto& p : *all) names << p.name + "/" + p.documentId;
    EXPECT_EQ(names, QStringList({"Own LED/led", "Shared LED/led"})) << "minBuild 1 equal to the build is kept";

    bool done = false;
    manager.loadSetScanBluetoothProfileDoc(QStringLiteral("led"), std::nullopt, false, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    const auto settings = Current::deviceSettings();
    ASSERT_TRUE(settings && settings->tolvaDeviceCurrentProfile);
    EXPECT_EQ(settings->tolvaDeviceCurrentProfile->value("name"), "Own LED");
    EXPECT_TRUE(manager.scanningStarted());

    // A lookup that finds nothing leaves scanning as it was.
    done = false;
    // The completion is called even when no document is found; a caller may wait for it without a
    // time limit of its own.
    manager.loadSetScanBluetoothProfileDoc(QStringLiteral("missing"), std::nullopt, true, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    EXPECT_TRUE(manager.scanningStarted());
    done = false;
    manager.loadSetScanBluetoothProfileDoc(QStringLiteral("new"), std::nullopt, true, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    // The profile that needs a newer build is refused by the lookup by id as well, so the current
    // profile stays the one set before.
    EXPECT_EQ(Current::deviceSettings()->tolvaDeviceCurrentProfile->value("name"), "Own LED");
    EXPECT_TRUE(manager.scanningStarted());
}

TEST_F(ManagerFixture, OverwriteFalseKeepsTheOperatorsMappings) {
    const TolvaDeviceProfileDoc profile = TolvaDeviceProfileDoc::decode(ledProfile());
    DeviceSettings settings;
    // The operator has mapped only appStart, to a command the profile does have. Without
    // overwriting, that single mapping stays and the profile's other defaults are not added.
    settings.tolvaDeviceMappings = encodeMappings({{"appStart", {"blink", std::nullopt}}});
    Current::setDeviceSettings(settings);
    manager.setBluetoothProfileDoc(profile, false);
    EXPECT_EQ(decodeMappings(*Current::deviceSettings()->tolvaDeviceMappings).keys(), QStringList{"appStart"});
    manager.setBluetoothProfileDoc(profile, true);
    EXPECT_EQ(decodeMappings(*Current::deviceSettings()->tolvaDeviceMappings), profile.makeMappings());
    // Now the mapping names a command the profile lacks. It could never be written, so even
    // without overwriting the mappings are made anew from the profile.
    settings.tolvaDeviceMappings = encodeMappings({{"appStart", {"gone", std::nullopt}}});
    Current::setDeviceSettings(settings);
    manager.setBluetoothProfileDoc(profile, false);
    EXPECT_EQ(decodeMappings(*Current::deviceSettings()->tolvaDeviceMappings), profile.makeMappings())
        << "mappings naming commands the profile lacks are rebuilt";
}

TEST_F(ManagerFixture, AutoDetectPicksTheFirstFittingProfile) {
    ASSERT_TRUE(fake.addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    store("config/bluetooth/profiles/led", ledProfile("Shared LED"));
    // No profile is set and no account given, so the profile can only come from the shared
    // collection. The two writes that follow show the whole path: profile chosen, accessory
    // connected, on-connect command, then appStart.
    manager.startWithAccount(std::nullopt);
    ASSERT_TRUE(writesAre({QByteArray("\rA\\t"), QByteArray::fromHex("010203")}));
    EXPECT_EQ(Current::deviceSettings()->tolvaDeviceCurrentProfile->value("name"), "Shared LED");
}

}  // namespace
