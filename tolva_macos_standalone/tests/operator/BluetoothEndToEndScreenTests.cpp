// The device screen offscreen as the operator uses it, with the device
// manager over the real central and the BlueZ stand-in: a colour picked on a
// kiosk-state row is shown on the accessory while the picker is open and
// stored when it closes; Connect on a discovered accessory and
// "Disconnect & ignore" on a connected one.

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/operator/DeviceScreenTestSupport.h"

#include "model/DeviceSettings.h"
#include "operator/ColorPickerViewController.h"
#include "operator/TolvaDeviceCells.h"
#include "operator/TolvaDeviceViewController.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "tests/support/AppTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ble/BleFake.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/UIClosureButton.h"

#include <QColorDialog>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using testsupport::BleFake;
using testsupport::spinUntil;

namespace {

// The fake accessory is added under this address, but the manager's lists and notices use an
// identifier derived from it.
const QString ledAddress = QStringLiteral("AA:BB:CC:DD:EE:30");

// A profile that the fake "LED-1" meets by its name prefix and its service FFE0. The connect
// command "C" is the first write after a link comes up. The default "tint,#000010" names the
// command and its value, and the placeholder in "T{{hexcolor-c}}" is sent as three raw bytes, not
// as hex text.
QVariantMap tintProfile() {
    return QVariantMap{
        {"documentId", "tint"},
        {"name", "Tint light"},
        {"commands", QVariantMap{{"tint", QVariantMap{{"description", "Tint"}, {"command", "T{{hexcolor-c}}"}}}}},
        {"defaults", QVariantMap{{"showingAttractScreen", "tint,#000010"}}},
        {"serviceDiscoveryRequiresConnect", false},
        {"peripheralNamePrefix", "LED"},
        {"peripheralService", "FFE0"},
        {"minBuild", 1},
        {"onConnectCommand", "C"},
    };
}

class DeviceScreenUse : public DeviceScreenTestBase {
protected:
    TolvaDeviceViewController* showScreen() {
        // The profile is in place before the screen is built, so its rows for the kiosk states can
        // show the profile's commands from the start.
        manager().setBluetoothProfileDoc(TolvaDeviceProfileDoc::decode(tintProfile()), true);
        auto* screen = new TolvaDeviceViewController;
        host->present(screen, false);
        apptest::drainMain();
        return screen;
    }
    // The row of the section showing the accessory, after the screen's own
    // refresh 2 s after the manager's notices.
    TolvaDeviceCell* deviceRow(TolvaDeviceViewController* screen, int section) {
        // Just past the 2 s refresh, so the rows read next are the new ones. Callers fetch the row
        // again after every change of state instead of keeping an old pointer.
        advance(2.1);
        for (QWidget* row : screen->rows(section))
            if (auto* cell = qobject_cast<TolvaDeviceCell*>(row); cell && cell->peripheral && cell->peripheral->address() == ledAddress)
                return cell;
        // Null means that the accessory is not in this section, which is how the tests notice a
        // missed move between sections.
        return nullptr;
    }
    // The alert's button of that title, pressed; its action runs once the
    // alert has gone from the screen.
    void pressButton(TolvaDeviceViewController* screen, platform::ui::AlertController* alert, const QString& title) {
        QPushButton* found = nullptr;
        for (QPushButton* b : alert->view()->findChildren<QPushButton*>())
            if (b->text() == title) found = b;
        // An assertion in a helper ends only the helper, so the test runs on after a failure here.
        ASSERT_TRUE(found) << title.toStdString();
        found->click();
        ASSERT_TRUE(spinUntil([&] {
            // The clock has to be moved while waiting, since the alert's removal depends on app
            // time as well as on events.
            advance(0.1);
            return screen->presentedViewController() == nullptr;
        }, 10000));
    }
    // The payloads in the order they were written, which lets a test compare the whole exchange at
    // once.
    QList<QByteArray> written() {
        QList<QByteArray> out;
        for (const auto& w : fake->writes()) out << w.bytes;
        return out;
    }
};

}  // namespace

TEST_F(DeviceScreenUse, AColourIsShownOnTheLightWhilePickedAndStoredWhenThePickerCloses) {
    ASSERT_TRUE(fake->addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    QPointer<TolvaDeviceViewController> screen = showScreen();
    // The first write is the connect command "C", so the link is up from here on.
    ASSERT_TRUE(fake->waitForWrites(1));
    // A connection alone is not enough: a colour can be written only once the characteristic to
    // write to has been found.
    ASSERT_TRUE(spinUntil([&] { return !manager().wantedCharacteristicsOfConnectedPeripherals().isEmpty(); }, 10000));

    TolvaStateCell* row = nullptr;
    // Section 3 holds the kiosk states. The row is found by its state, not its position, so a new
    // state does not break the test.
    for (QWidget* r : screen->rows(3))
        if (auto* cell = qobject_cast<TolvaStateCell*>(r); cell && cell->tolvaState == TolvaState::showingAttractScreen) row = cell;
    ASSERT_TRUE(row);
    ASSERT_EQ(row->valueButtons.size(), 1);
    EXPECT_EQ(row->valueButtons[0]->text(), "#000010");
    row->valueButtons[0]->click();
    auto* picker = qobject_cast<ColorPickerViewController*>(screen->presentedViewController());
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->picker);
    EXPECT_EQ(picker->picker->currentColor(), QColor("#000010"));

    // Each colour the operator moves to is written at once; nothing is stored yet.
    picker->picker->setCurrentColor(QColor("#FF8000"));
    picker->picker->setCurrentColor(QColor("#00FF22"));
    // Three writes in all: the connect command and one for each colour.
    ASSERT_TRUE(fake->waitForWrites(3));
    // #FF8000 goes out as the letter T followed by the bytes FF 80 00. Comparing the full list
    // also shows that no write was repeated or dropped.
    EXPECT_EQ(written(), (QList<QByteArray>{"C", "T" + QByteArray::fromHex("FF8000"), "T" + QByteArray::fromHex("00FF22")}));
    EXPECT_EQ(storedTolvaMappings()->value("showingAttractScreen").commandValues, QStringList{"#000010"});

    // Done stores the last colour and the row shows it.
    auto* done = picker->view()->findChild<QPushButton*>("doneButton");
    ASSERT_TRUE(done);
    done->click();
    apptest::drainMain();
    // The colour is stored in lower case, the form QColor gives as its name, although the test set
    // it in capitals.
    EXPECT_EQ(storedTolvaMappings()->value("showingAttractScreen").commandValues, QStringList{"#00ff22"});
    // Cleared first, so that the row from before the change cannot pass for the refreshed one.
    row = nullptr;
    for (QWidget* r : screen->rows(3))
        if (auto* cell = qobject_cast<TolvaStateCell*>(r); cell && cell->tolvaState == TolvaState::showingAttractScreen) row = cell;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->valueButtons.value(0)->text(), "#00ff22");
}

TEST_F(DeviceScreenUse, ConnectThenDisconnectAndIgnore) {
    DeviceSettings settings;
    // With auto-connect on, the accessory would be connected as soon as it was found, and there
    // would be no Connect button to press.
    settings.tolvaDeviceAutoConnect = false;
    Current::setDeviceSettings(settings);
    ASSERT_TRUE(fake->addPeripheral({ledAddress, "LED-1", -60, {"FFE0"}}));
    QPointer<TolvaDeviceViewController> screen = showScreen();
    ASSERT_TRUE(spinUntil([&] { return manager().discoveredPeripherals().size() == 1; }, 10000));

    // Discovered, not connected: Connect, and the accessory moves up once connected.
    TolvaDeviceCell* row = deviceRow(screen, 2);
    ASSERT_TRUE(row);
    EXPECT_TRUE(manager().connectedPeripherals().isEmpty());
    ASSERT_EQ(row->button->text(), "Connect");
    row->button->click();
    // The text changes within the click itself, before any event is handled, so the operator sees
    // at once that the press was taken.
    EXPECT_EQ(row->button->text(), "Please wait...");
    ASSERT_TRUE(fake->waitForWrites(1)) << "the profile's connect command";
    EXPECT_EQ(fake->writes().value(0).bytes, "C");
    ASSERT_TRUE(spinUntil([&] { return manager().connectedPeripherals().size() == 1; }, 10000));
    // Section 2 lists discovered accessories and section 1 connected ones, so finding the row here
    // proves that it moved.
    row = deviceRow(screen, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(screen->titleForHeader(1), "1 Connected Devices");
    ASSERT_EQ(row->button->text(), "Disconnect & ignore");

    // Cancel keeps it; OK ignores it, the link drops and the rescan that
    // follows hears it again without connecting.
    row->button->click();
    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Ignore Device");
    pressButton(screen, alert, "Cancel");
    EXPECT_EQ(manager().connectedPeripherals().size(), 1);
    EXPECT_TRUE(manager().blacklistedPeripheralIdentifiers().isEmpty());
    // Time has passed while the alert closed, so the row is looked up again before its button is
    // pressed.
    row = deviceRow(screen, 1);
    ASSERT_TRUE(row);
    row->button->click();
    alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    bool heardAgain = false;
    const QString id = platform::BleCentral::identifierForAddress(ledAddress);
    // Registered before OK is pressed, so that no early notice is missed. Notices that arrive
    // while the link is still up do not count, because the handler also requires that nothing is
    // connected.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TolvaDeviceManager::rssiChangedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
            if (n.userInfo.value("identifier").toString() == id && manager().connectedPeripherals().isEmpty()) heardAgain = true;
        });
    pressButton(screen, alert, "OK");
    EXPECT_EQ(manager().blacklistedPeripheralIdentifiers(), QStringList{id});
    // The ignored identifier is kept in the defaults as well as in the manager's own list.
    EXPECT_EQ(platform::Defaults::standard().value(TolvaDeviceManager::blacklistedKey).toStringList(), QStringList{id});
    // The result is kept and the observer removed before the assertion, which may leave the test:
    // the handler refers to local variables that would be gone by then.
    const bool rediscovered = spinUntil([&] { return heardAgain; }, 10000);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(rediscovered);
    EXPECT_TRUE(manager().connectedPeripherals().isEmpty());
    // Being heard again must not start a new connection either, so the list of pending ones is
    // checked too.
    EXPECT_TRUE(manager().connectingPeripherals().isEmpty());
    row = deviceRow(screen, 2);
    ASSERT_TRUE(row);
    // An ignored accessory stays listed as discovered, marked as such, and its Connect button
    // still offers a way back.
    EXPECT_EQ(row->nameLabel->text(), "LED-1 - Ignored");
    EXPECT_EQ(row->button->text(), "Connect");
    EXPECT_EQ(screen->titleForHeader(1), "0 Connected Devices");
}
