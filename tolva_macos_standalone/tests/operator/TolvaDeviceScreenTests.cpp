// The Bluetooth device screen and its rows offscreen, with the device manager
// over the real central and the BlueZ stand-in: the debounced refresh, the
// sections and their order, the value editors of the kiosk-state rows and the
// command picker's choice written to the accessory.

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/operator/DeviceScreenTestSupport.h"

#include "model/DeviceSettings.h"
#include "operator/ToolButton.h"
#include "operator/TolvaDeviceCells.h"
#include "operator/TolvaDeviceViewController.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "shell/CompositionRoot.h"
#include "tests/support/AppTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ble/BleFake.h"
#include "widgets/PickerScreen.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/UIClosureButton.h"

#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace tolva;
using testsupport::BleFake;
using testsupport::spinUntil;
using Variable = TolvaDeviceStateCommandVariable;

namespace {

// Shared by the tests that need a device to connect. The profile's name prefix and service decide
// whether it is taken, not this address.
const QString ledAddress = QStringLiteral("AA:BB:CC:DD:EE:10");

// The commands cover the cases the tests need: color sends three raw bytes, level has three
// variables with default values, and blink has none. 287454020 is 0x11223344, so its four bytes
// can be told apart when one is replaced. The doubled backslash puts a backslash and an r into the
// text, and that pair is written to the device as a carriage return. Values in defaults follow the
// command's id, so "color,1,2,3" becomes the bytes 01 02 03.
QVariantMap ledProfile() {
    return QVariantMap{
        {"documentId", "led"},
        {"name", "LED strip"},
        {"commands",
         QVariantMap{{"color", QVariantMap{{"description", "Colour"}, {"command", "{{uint8-r}}{{uint8-g}}{{uint8-b}}"}}},
                     {"level", QVariantMap{{"description", "Level"},
                                           {"command", "L{{uint16-level}}{{b64Data-tag}}{{uint32RangeUint8-dim}}"},
                                           {"defaultValues", QVariantList{"1", "aGk=", "287454020"}}}},
                     {"blink", QVariantMap{{"description", "Blink"}, {"command", "B\\r"}}}}},
        {"defaults", QVariantMap{{"appStart", "color,1,2,3"}, {"showingAttractScreen", "color,0,0,255"}}},
        {"serviceDiscoveryRequiresConnect", false},
        {"peripheralNamePrefix", "LED"},
        {"peripheralService", "FFE0"},
        {"minBuild", 1},
        {"onConnectCommand", "\\rA"},
    };
}

// Builds one variable from a spec such as "uint16-level" and its current value. When that fails
// the test is marked as failed, and an empty string variable is returned so that the caller can go
// on.
Variable variable(const QString& spec, const QString& value) {
    QStringList values{value};
    const auto made = Variable::make(spec, values);
    EXPECT_TRUE(made) << spec.toStdString();
    return made.value_or(Variable{Variable::String{}, {}, {}});
}

class DeviceScreenTest : public DeviceScreenTestBase {
protected:
    // Stores the profile through the manager, as a chosen one would be. What a test sets for
    // ignored devices or auto-connect comes before this call.
    void useLedProfile() { manager().setBluetoothProfileDoc(TolvaDeviceProfileDoc::decode(ledProfile()), true); }
    TolvaDeviceViewController* showScreen() {
        auto* screen = new TolvaDeviceViewController;
        host->present(screen, false);
        // Presented without animation; the main queue is then run so that the page has appeared
        // and is built when the screen is returned.
        apptest::drainMain();
        return screen;
    }
    TolvaStateCell* stateRow(TolvaDeviceViewController* screen, TolvaState state) {
        // Section 3 holds the rows of the kiosk states. The result is null when none matches, and
        // the tests look the row up again after a value was stored instead of keeping the old
        // pointer.
        for (QWidget* row : screen->rows(3))
            if (auto* cell = qobject_cast<TolvaStateCell*>(row); cell && cell->tolvaState == state) return cell;
        return nullptr;
    }
    // Reads the stored settings and not the row, so a test sees what was really kept. No mappings,
    // no entry for the state and an entry without values all give an empty list.
    static QStringList storedValues(TolvaState state) {
        const auto mappings = storedTolvaMappings();
        if (!mappings || !mappings->contains(rawValue(state))) return {};
        return mappings->value(rawValue(state)).commandValues.value_or(QStringList{});
    }
};

}  // namespace

TEST(TolvaDeviceRows, SignalTextsAndStateTitles) {
    // The percentages fit (rssi + 99) / 69, rounded: -64 gives 35 / 69, which is 51%, and -30
    // gives 69 / 69, which is 100%. The result is not limited to 0 to 100, so -20 gives 114% and
    // -120 gives -30%. 127 stands for a strength that is not available.
    const struct {
        int rssi;
        const char* text;
    } signal[] = {{127, "n/a"}, {-64, "51%"}, {-99, "0%"}, {-30, "100%"}, {-20, "114%"}, {-120, "-30%"}};
    for (const auto& c : signal) EXPECT_EQ(TolvaDeviceCell::rssiText(c.rssi), c.text) << c.rssi;

    // Collected in the order of allTolvaStates, so the expected list fixes that order for these
    // three as well as the titles.
    QList<TolvaState> lasting2s;
    for (TolvaState s : allTolvaStates())
        if (TolvaStateCell::title(s).endsWith(" (lasts 2 seconds)")) lasting2s << s;
    EXPECT_EQ(lasting2s, (QList<TolvaState>{TolvaState::externalCameraConnected, TolvaState::serverResponseReceived,
                                            TolvaState::noTouches}));
    const QList<TolvaState> sorted = TolvaDeviceViewController::sortedStates();
    // Stops the test before the entries are read by position. The order goes by the label that the
    // operator sees, not by the order of the enum.
    ASSERT_EQ(sorted.size(), 25);
    EXPECT_EQ(label(sorted.first()), "Actions Screen ie. entering email");
    EXPECT_EQ(label(sorted[1]), "After taking a photo");
    EXPECT_EQ(label(sorted.last()), "Slow-mo/video recording ended");
}

TEST(TolvaDeviceRows, EnteredValuesAndEditedTexts) {
    // The numbers are tried at the last value that fits and the first that does not. A plus sign
    // is accepted, a leading space is not. Base64 may lack its padding, as in "aGk", but nothing
    // may follow the padding. "/w==" is well-formed base64 for the single byte FF, which is not
    // UTF-8 text, and it is refused.
    const struct {
        const char* spec;
        const char* text;
        bool valid;
    } entries[] = {
        {"uint16-n", "65535", true},     {"uint16-n", "65536", false}, {"uint16-n", "+7", true},   {"uint16-n", " 7", false},
        {"uint32-n", "4294967295", true}, {"uint32-n", "4294967296", false}, {"b64Data-d", "aGk", true},
        {"b64Data-d", "aGk=a", false},   {"b64Data-d", "/w==", false},  {"string-s", "", true},
    };
    // The variable needs a current value that suits its type, or making it would fail: valid
    // base64 for the b64 specs, "1" for the others. The entry under test is the separate text.
    for (const auto& c : entries)
        EXPECT_EQ(TolvaStateCell::isValidEntry(variable(c.spec, QString(c.spec).startsWith("b64") ? "aGk=" : "1"), c.text), c.valid) << c.spec << " " << c.text;

    // Half intensity comes out as 128, and the tuple is written without spaces.
    EXPECT_EQ(TolvaStateCell::colorValueText(QColor::fromRgbF(1, 0.5, 0), variable("stringColorTuple-c", "(0,0,0)")), "(255,128,0)");
    // Red, green and blue go into the upper three bytes and the lowest byte is kept from the
    // current value: FF8000 over 00000010 gives FF800010.
    EXPECT_EQ(TolvaStateCell::colorValueText(QColor("#FF8000"), variable("uint32Color-c", QString::number(0x00000010u))),
              QString::number(0xFF800010u));
    EXPECT_EQ(TolvaStateCell::colorValueText(QColor(255, 128, 0, 10), variable("uint32Color-c", "16")), "")
        << "a colour that is not opaque has no 32-bit text";
    EXPECT_EQ(TolvaStateCell::colorValueText(QColor("#FF8000"), variable("hexcolor-c", "#000000")), "#ff8000");
    // The picked number replaces the highest byte and the other three stay: 255 over 00112233
    // gives FF112233. For a plain uint8, as in the last check, the number is the whole value.
    EXPECT_EQ(TolvaStateCell::rangeValueText(255, variable("uint32RangeUint8-d", QString::number(0x00112233u))),
              QString::number(0xFF112233u));
    EXPECT_EQ(TolvaStateCell::rangeValueText(9, variable("uint8-d", "1")), "9");
}

TEST_F(DeviceScreenTest, ABurstOfChangesRefreshesOnceTwoSecondsAfterTheLast) {
    // A QPointer turns null if the screen is deleted, so a check on it fails cleanly instead of
    // reading a dead object.
    QPointer<TolvaDeviceViewController> screen = showScreen();
    ASSERT_TRUE(screen->stateLabel) << "the page is built when it appears";
    auto& center = platform::NotificationCenter::defaultCenter();
    {
        testing_support::LogCapture before;
        // In manual time the changes come at 0, 1 and 2 s, with no step after the last one. The
        // 1.999 s that follow lead to 3.999 s. A delay counted from the first change would have
        // refreshed at 2 s, inside this block.
        for (int i = 0; i < 3; ++i) {
            center.post(TolvaDeviceManager::bluetoothChangedNotification, nullptr);
            if (i < 2) advance(1.0);
        }
        advance(1.999);
        EXPECT_TRUE(before.linesContaining("calling refreshView()").isEmpty());
    }
    testing_support::LogCapture after;
    // This last millisecond reaches 4 s, two seconds after the third change, and the refresh runs.
    // The five seconds after it show that no second one was waiting.
    advance(0.001);
    advance(5);
    EXPECT_EQ(after.linesContaining("TolvaDeviceVC bluetoothChanged: calling refreshView()").size(), 1);
}

TEST_F(DeviceScreenTest, SectionsAndTheirOrder) {
    DeviceSettings settings;
    // Without auto-connect the devices found stay in the discovered section, which the first part
    // of the test looks at.
    settings.tolvaDeviceAutoConnect = false;
    Current::setDeviceSettings(settings);
    ASSERT_TRUE(fake->addPeripheral({"AA:BB:CC:DD:EE:20", "LED-strong", -40, {"FFE0"}}));
    ASSERT_TRUE(fake->addPeripheral({"AA:BB:CC:DD:EE:21", "LED-unheard", -45, {"FFE0"}}));
    ASSERT_TRUE(fake->addPeripheral({"AA:BB:CC:DD:EE:22", "LED-weak", -70, {"FFE0"}}));
    // The ignore list holds identifiers and not addresses, so the address is converted first.
    const QString ignored = platform::BleCentral::identifierForAddress("AA:BB:CC:DD:EE:22");
    platform::Defaults::standard().setValue(TolvaDeviceManager::blacklistedKey, QStringList{ignored});
    useLedProfile();
    QPointer<TolvaDeviceViewController> screen = showScreen();
    ASSERT_TRUE(spinUntil([&] { return manager().discoveredPeripherals().size() == 3; }, 10000));

    // A copy with one device's strength taken out, to see where a device without a reading is
    // placed. The manager's own values stay as they are.
    QHash<QString, int> rssi = manager().rssi();
    rssi.remove(platform::BleCentral::identifierForAddress("AA:BB:CC:DD:EE:21"));
    QStringList order;
    for (const auto& p : TolvaDeviceViewController::sortedBySignal(manager().discoveredPeripherals(), rssi)) order << p->address();
    EXPECT_EQ(order, (QStringList{"AA:BB:CC:DD:EE:20", "AA:BB:CC:DD:EE:21", "AA:BB:CC:DD:EE:22"})) << "-40, none, -70";

    // Called directly, so that the test need not wait for the delay that follows a change.
    screen->refreshView();
    EXPECT_EQ(screen->titleForHeader(1), "0 Connected Devices");
    // A section without connected devices still has one row: a placeholder that repeats the header
    // and has no peripheral, so code that walks these rows has to expect null there.
    ASSERT_EQ(screen->rows(1).size(), 1);
    auto* placeholder = qobject_cast<TolvaDeviceCell*>(screen->rows(1)[0]);
    ASSERT_TRUE(placeholder);
    EXPECT_FALSE(placeholder->peripheral);
    EXPECT_EQ(placeholder->nameLabel->text(), "0 Connected Devices");
    EXPECT_EQ(screen->titleForHeader(2), "3 Discovered Devices");
    ASSERT_EQ(screen->rows(2).size(), 3);
    // The weakest device comes last, and the ignored one is marked by its name but not left out.
    // Its -70 gives 29 / 69, which is 42%.
    auto* last = qobject_cast<TolvaDeviceCell*>(screen->rows(2)[2]);
    EXPECT_EQ(last->nameLabel->text(), "LED-weak - Ignored");
    EXPECT_EQ(last->rssiLabel->text(), "42%");
    // Posted by hand with the row's own identifier. The row changes its text at once, without a
    // refresh of the page.
    platform::NotificationCenter::defaultCenter().post(
        TolvaDeviceManager::rssiChangedNotification, nullptr,
        {{"identifier", last->peripheral->identifier()}, {"rssi", 127}});
    EXPECT_EQ(last->rssiLabel->text(), "n/a");
    // The button is blocked as soon as it is pressed, so a second press cannot ask for the same
    // connection again.
    last->connectPressed();
    EXPECT_EQ(last->button->text(), "Please wait...");
    EXPECT_FALSE(last->button->isEnabled());

    // Turning auto-connect on hides the discovered section at the next refresh.
    TolvaSettingsCell::switchChanged(true);
    screen->refreshView();
    EXPECT_EQ(screen->titleForHeader(2), std::nullopt);
    EXPECT_TRUE(screen->rows(2).isEmpty());
    EXPECT_EQ(screen->rows(3).size(), 25);
}

TEST_F(DeviceScreenTest, StateRowValuesAreStoredAsTypedOrRefused) {
    useLedProfile();
    QPointer<TolvaDeviceViewController> screen = showScreen();
    // Choosing a command fills in its default values. They are the starting point for every edit
    // below, and each list is compared in full so that a change to a neighbouring value would
    // show.
    screen->chooseCommand(TolvaState::showingAttractScreen, QStringLiteral("level"), storedTolvaProfile());
    EXPECT_EQ(storedValues(TolvaState::showingAttractScreen), (QStringList{"1", "aGk=", "287454020"}));
    TolvaStateCell* row = stateRow(screen, TolvaState::showingAttractScreen);
    ASSERT_TRUE(row);
    // One button for each variable of the command, in the order of its text: level, tag, dim.
    EXPECT_EQ(row->valueButtons.size(), 3);
    const Variable level = variable("uint16-level", "1");
    const Variable tag = variable("b64Data-tag", "aGk=");

    EXPECT_TRUE(row->storeEnteredValue(level, 0, "65535"));
    row = stateRow(screen, TolvaState::showingAttractScreen);
    // One above the largest 16-bit number. It returns false, shows the alert and leaves 65535
    // stored, as the full list below confirms.
    EXPECT_FALSE(row->storeEnteredValue(level, 0, "65536"));
    auto* refusal = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->alertTitle(), "Sorry, that's not a valid value.");
    // The alert is taken away and the main queue run, so the screen is free to present the picker
    // later on.
    refusal->dismiss(false);
    apptest::drainMain();
    // The text is stored as it was typed: "aGk" stays without padding and is not turned into
    // "aGk=".
    EXPECT_TRUE(row->storeEnteredValue(tag, 1, "aGk"));
    EXPECT_EQ(storedValues(TolvaState::showingAttractScreen), (QStringList{"65535", "aGk", "287454020"}));

    // A 0-255 picker closed without a pick stores nothing.
    row = stateRow(screen, TolvaState::showingAttractScreen);
    ASSERT_TRUE(row->valueButtons[2]);
    row->valueButtons[2]->onTouchUpInside(row->valueButtons[2]);
    auto* picker = qobject_cast<UIPickerBlockyViewController*>(screen->presentedViewController());
    ASSERT_TRUE(picker);
    // One entry for each value from 0 to 255, so an entry's position is also its value; the pick
    // below relies on that.
    EXPECT_EQ(picker->components.value(0).size(), 256);
    // Called by hand in place of the picker's real closing. Storing happens here and not at the
    // pick, so turning the wheel changes nothing until the picker is gone.
    picker->viewDidDisappearClosure();
    EXPECT_EQ(storedValues(TolvaState::showingAttractScreen), (QStringList{"65535", "aGk", "287454020"}));
    // A pick of 255 over the bytes 11 22 33 44 is stored when the picker goes.
    picker->components[0][255].closure("255", {});
    picker->viewDidDisappearClosure();
    EXPECT_EQ(storedValues(TolvaState::showingAttractScreen).value(2), QString::number(0xFF223344u));
}

TEST_F(DeviceScreenTest, ChoosingACommandStoresItsDefaultsAndWritesAtOnce) {
    ASSERT_TRUE(fake->addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    useLedProfile();
    QPointer<TolvaDeviceViewController> screen = showScreen();
    // Two writes come from connecting alone: the profile's connect command and then the color
    // command of the app-start state. Waiting for both keeps them from mixing with the writes made
    // below.
    ASSERT_TRUE(fake->waitForWrites(2));
    // The row shows that the device is connected, and the second condition that there is a
    // characteristic to write to. Without it a choice could come too early to be written.
    ASSERT_TRUE(spinUntil([&] { return screen->numberOfRows(1) == 1 && !manager().wantedCharacteristicsOfConnectedPeripherals().isEmpty(); }, 10000));
    const auto profile = storedTolvaProfile();
    // The command already mapped: nothing stored, nothing written.
    screen->chooseCommand(TolvaState::showingAttractScreen, QStringLiteral("color"), profile);
    screen->chooseCommand(TolvaState::showingAttractScreen, QStringLiteral("blink"), profile);
    ASSERT_TRUE(fake->waitForWrites(3));
    QList<QByteArray> written;
    for (const auto& w : fake->writes()) written << w.bytes;
    // The full list also proves that something did not happen: had the repeated choice of color
    // been written, the bytes 00 00 FF would stand between the second and the third entry.
    EXPECT_EQ(written, (QList<QByteArray>{"\rA", QByteArray::fromHex("010203"), "B\r"}));
    const auto mappings = storedTolvaMappings();
    ASSERT_TRUE(mappings);
    // blink has no variables, so its entry has no list of values, which is not the same as an
    // empty list.
    EXPECT_EQ(mappings->value("showingAttractScreen"), (TolvaDeviceCommandValuesMapping{"blink", std::nullopt}));
    // A tap on the row of the current state writes its command again.
    TolvaStateCell* row = stateRow(screen, TolvaState::appStart);
    ASSERT_TRUE(row);
    // The release is built by hand and sent straight to the row, which handles it before sendEvent
    // returns. The point lies just inside the row, so it counts as a tap on it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), row->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(row, &release);
    ASSERT_TRUE(fake->waitForWrites(4));
    // value(3) gives an empty entry when there is none, so a missing write fails the comparison
    // instead of crashing. The bytes are those of the app-start command, since that is still the
    // current state.
    EXPECT_EQ(fake->writes().value(3).bytes, QByteArray::fromHex("010203"));
    // "None" keeps an entry with an empty command id.
    screen->chooseCommand(TolvaState::showingAttractScreen, std::nullopt, profile);
    // The entry stays with an empty id instead of being removed, so "nothing chosen" can be told
    // from a state without an entry.
    EXPECT_EQ(storedTolvaMappings()->value("showingAttractScreen"), (TolvaDeviceCommandValuesMapping{"", std::nullopt}));
}

TEST_F(DeviceScreenTest, TheLedToolFollowsTheManagerAndOpensTheScreen) {
    CompositionRoot::compose();
    QWidget strip;
    const auto buttons = ToolButton::makeToolButtons({ToolButton::Tool::bluetooth()}, ToolButton::Style::horizontal, host,
                                                     std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_EQ(buttons.size(), 1u);
    ToolButton* light = buttons[0];
    // Gives the button to strip, which deletes it at the end of the test.
    light->setParent(&strip);
    ASSERT_TRUE(light->bottomLabel);
    // Checked before there is a device or a profile; otherwise the wait below could succeed on a
    // text that was there from the start.
    EXPECT_NE(light->bottomLabel->text(), "LED connected");

    ASSERT_TRUE(fake->addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    useLedProfile();
    manager().startScanning();
    EXPECT_TRUE(spinUntil([&] { return light->bottomLabel->text() == "LED connected"; }, 10000))
        << light->bottomLabel->text().toStdString();

    light->click();
    ASSERT_TRUE(host->presentedViewController());
    EXPECT_EQ(host->presentedViewController()->typeName(), "TolvaDeviceViewController");
}

TEST_F(DeviceScreenTest, ProfileListHidingRuleAndReset) {
    // One made-up entry, which the label at the end counts as "Ignored devices: 1" and which the
    // reset has to remove.
    platform::Defaults::standard().setValue(TolvaDeviceManager::blacklistedKey, QStringList{"X"});
    const auto doc = TolvaDeviceProfileDoc::decode(ledProfile());
    // The controls are hidden when no profile is stored and when the stored profile is the one
    // with the reseller's id, here "led". With another reseller or none they show.
    const struct {
        bool withProfile;
        std::optional<QString> reseller;
        bool hidden;
    } cases[] = {{false, std::nullopt, true}, {true, QString("led"), true}, {true, QString("other"), false}, {true, std::nullopt, false}};
    for (const auto& c : cases) {
        // Each row starts from fresh settings, so a profile stored for one row does not reach the
        // next.
        Current::setDeviceSettings(DeviceSettings());
        if (c.withProfile) useLedProfile();
        // A row without a reseller has no account at all, not an account with an empty reseller.
        Current::setUserAccount(c.reseller ? std::optional(QVariantMap{{"uid", "u1"}, {"resellerUid", *c.reseller}})
                                           : std::optional<QVariantMap>());
        EXPECT_EQ(TolvaDeviceViewController::hidesProfileControls(), c.hidden) << c.withProfile << c.reseller.value_or("-").toStdString();
    }
    Current::setUserAccount(std::nullopt);

    Current::setDeviceSettings(DeviceSettings());
    QPointer<TolvaDeviceViewController> screen = showScreen();
    // A load that found none says so, and leaves nothing to choose.
    screen->profilesLoaded({});
    EXPECT_FALSE(screen->profilesButton->isEnabled());
    EXPECT_EQ(screen->profilesButton->text(), "No profiles available");
    screen->profilesLoaded({doc});
    // One picker column with "None" put in front of the loaded profiles. None is marked as
    // selected because no profile is stored at this point.
    ASSERT_EQ(screen->profiles.size(), 1);
    ASSERT_EQ(screen->profiles[0].size(), 2);
    EXPECT_EQ(screen->profiles[0][0].title, "None");
    EXPECT_TRUE(screen->profiles[0][0].isSelected());
    EXPECT_EQ(screen->profiles[0][1].title, "LED strip");
    EXPECT_TRUE(screen->profilesButton->isEnabled());
    EXPECT_EQ(screen->profilesButton->text(), "Choose a profile");

    // Choosing the profile stores it with fresh mappings; "None" clears both.
    bool chosen = false;
    // The profile is loaded and stored asynchronously, and the flag tells when it is done. This
    // goes past the screen's picker, so the button's title is updated by hand afterwards.
    manager().loadSetScanBluetoothProfileDoc(std::nullopt, doc, true, [&] { chosen = true; });
    ASSERT_TRUE(spinUntil([&] { return chosen; }, 10000));
    screen->updateProfilesButtonTitle();
    EXPECT_EQ(screen->profilesButton->text(), "Profile: LED strip");
    // The picker entry's own action takes away both the profile and its mappings, and renews the
    // button's title without a further call.
    screen->profiles[0][0].closure("None", {});
    EXPECT_FALSE(Current::deviceSettings()->tolvaDeviceCurrentProfile);
    EXPECT_FALSE(Current::deviceSettings()->tolvaDeviceMappings);
    EXPECT_EQ(screen->profilesButton->text(), "Choose a profile");

    // Reset without a profile only empties the ignore list; the page keeps its old count.
    ASSERT_TRUE(screen->ignoredLabel);
    EXPECT_EQ(screen->ignoredLabel->text(), "Ignored devices: 1");
    screen->resetToDefaults();
    // Read from the manager, because the label on the page is not renewed by this reset and would
    // still show one.
    EXPECT_TRUE(manager().blacklistedPeripheralIdentifiers().isEmpty());
    EXPECT_EQ(screen->ignoredLabel->text(), "Ignored devices: 1");
}
