// The kiosk screen without event (labels, rebuild on reachability, the
// transfer row, the kiosk check) and the data-collection screen's creation.
#include "tests/model/ModelStoreSupport.h"
#include "services/Reachability.h"
#include "shell/RootViewController.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/KioskModeNoEventViewController.h"
#include "widgets/TransferProgressView.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using modeltest::advance;
using modeltest::drainMain;
using platform::ui::ScreenMetrics;

namespace {

// The environment sits in an optional so that SetUp and TearDown decide when it begins and ends.
// The tests start as a pad with a 1024 x 768 screen unless they override it.
class GuestKioskTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
    }
    // Queued main-thread work runs first, while the environment it may need still exists. The
    // screen overrides are global and would reach the next test if they were not taken back.
    void TearDown() override {
        drainMain();
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        env.reset();
    }
    // Takes only labels that sit directly in a "kioskLabel" widget and have text, so labels with
    // another parent stay out. A screen that has not built its stack gives an empty list. The
    // tests index the result, so they depend on the labels' order in the widget tree.
    static QStringList texts(KioskModeNoEventViewController& screen) {
        QStringList out;
        if (!screen.verticalStack) return out;
        for (QLabel* l : screen.verticalStack->findChildren<QLabel*>())
            if (!l->text().isEmpty() && l->parentWidget() && l->parentWidget()->objectName() == "kioskLabel") out << l->text();
        return out;
    }
    std::optional<testsupport::TestEnvironment> env;
};

// Serves as screen and delegate in one and notes each report. A completed form is noted by its
// creation date, which tells which of several forms has reported.
struct DelegateScreen : platform::ui::ViewController, GuestExperienceDataCollectionDelegate {
    QStringList calls;
    void dataCollectionCancelled() override { calls << "cancelled"; }
    void dataCollectionCompleted(const DataCollectionResponse& response) override { calls << response.createdDate; }
};

}  // namespace

// The screen is read three times: as first built offline, after the network came and after it
// went. A change of the network replaces the whole stack, so nothing inside it may be kept across
// the change.
TEST_F(GuestKioskTest, LabelsShowNoneAndRebuildWhenTheNetworkChanges) {
    platform::ui::Window window;
    window.resize(1024, 768);
    auto* screen = new KioskModeNoEventViewController;
    window.setRootViewController(screen);
    window.show();
    drainMain();
    const QStringList first = texts(*screen);
    // The size is asserted before the entries are indexed, and on failure the texts found are
    // printed.
    ASSERT_EQ(first.size(), 5) << first.join(" | ").toStdString();
    EXPECT_EQ(first[0], "This device is in Kiosk mode, and no event is launched.");
    EXPECT_EQ(first[1], "Device name: none!");
    EXPECT_EQ(first[2], "Account email: none!");
    EXPECT_EQ(first[3], "Internet access: Offline");
    EXPECT_TRUE(first[4].startsWith("To exit Kiosk mode please open the website"));
    ASSERT_TRUE(screen->transferRow());
    const auto transfers = screen->transferRow()->widget()->findChildren<TransferProgressView*>();
    ASSERT_EQ(transfers.size(), 2);
    EXPECT_EQ(screen->transferRow()->height(), transferViewHeight + 12);
    EXPECT_EQ(screen->transferRow()->width(), 1024);
    // Online: the whole content is built again.
    QPointer<QWidget> before = screen->verticalStack;
    Reachability::shared().notifyOfNewStateAndSet(true);
    drainMain();
    // Deletions put off with deleteLater wait for their own event, which has to be delivered here
    // by hand before the old stack is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(before);
    // value() gives an empty string when the entry is missing, so a short list fails the check and
    // does not crash.
    EXPECT_EQ(texts(*screen).value(3), "Internet access: Online");
    Reachability::shared().notifyOfNewStateAndSet(false);
    drainMain();
    EXPECT_EQ(texts(*screen).value(3), "Internet access: Offline");
}

// Margins and the gap come off the screen width, the rest is halved, and 275 is the lower limit.
// The first half checks the formula alone, the second a real screen that is too narrow.
TEST_F(GuestKioskTest, TransferViewsKeepTheirMinimumWidthOnANarrowScreen) {
    struct Row {
        platform::ui::Idiom idiom;
        int screenWidth;
        int width;
    };
    // A pad loses 80 + 32 and a phone 40 + 32: 1366 gives 627 and 1000 gives 464. A pad of 600
    // would give 244 and a phone of 390 only 159, so both are raised to 275.
    for (const Row& row : {Row{platform::ui::Idiom::pad, 1366, (1366 - 80 - 32) / 2},
                           Row{platform::ui::Idiom::pad, 600, 275}, Row{platform::ui::Idiom::phone, 390, 275},
                           Row{platform::ui::Idiom::phone, 1000, (1000 - 40 - 32) / 2}}) {
        ScreenMetrics::overrideIdiom(row.idiom);
        EXPECT_EQ(KioskModeNoEventViewController::transferViewWidth(row.screenWidth), row.width) << row.screenWidth;
    }
    // The last row left the phone idiom set, so the pad has to be restored for the real screen.
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
    ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 500, 800));
    platform::ui::Window window;
    window.resize(500, 800);
    auto* screen = new KioskModeNoEventViewController;
    window.setRootViewController(screen);
    window.show();
    drainMain();
    QScrollArea* row = screen->transferRow();
    ASSERT_TRUE(row);
    for (auto* view : row->widget()->findChildren<TransferProgressView*>()) EXPECT_EQ(view->width(), 275);
    // Two views of 275 with their margins do not fit 500 points: the row scrolls.
    EXPECT_GT(row->widget()->sizeHint().width(), row->viewport()->width());
}

// Missing settings count as kiosk mode off. The screen is never shown; it is only told of a
// change, and the root's count of started loads shows whether it left.
TEST_F(GuestKioskTest, LeavesOnlyWhenKioskModeIsOff) {
    RootViewController root;
    KioskModeNoEventViewController screen;
    struct Row {
        const char* name;
        std::optional<bool> kiosk;  // none: no settings
        // Loads expected from this row alone; the root's count keeps growing from row to row.
        int loads;
    };
    int expected = 0;
    for (const Row& row : {Row{"kiosk on", true, 0}, Row{"kiosk off", false, 1}, Row{"no settings", std::nullopt, 1}}) {
        SCOPED_TRACE(row.name);
        if (row.kiosk) {
            DeviceSettings settings;
            settings.kioskMode = *row.kiosk;
            Current::setDeviceSettings(settings);
        } else {
            Current::setDeviceSettings(std::nullopt);
        }
        // Told of a record update on any thread: the check runs on the main queue.
        const int before = root.loadsStarted();
        // Cleared for each row, so that a load begun in the row before does not pass for one still
        // running.
        root.isLoadingNext = false;
        screen.dataDidUpdate({}, std::type_index(typeid(DeviceSettingsGlobal)), {}, {});
        // Nothing may start within the call itself; the check has only been queued.
        EXPECT_EQ(root.loadsStarted(), before);
        drainMain();
        expected = before + row.loads;
        EXPECT_EQ(root.loadsStarted(), expected);
    }
}

// Two forms with the same delegate show that each has its own start date and reports for itself.
// The layout numbers are first those of a pad, then one of a phone.
TEST_F(GuestKioskTest, DataCollectionScreenStartsItsResponseWhenMade) {
    DelegateScreen delegate;
    DataCollection form;
    form.html = "<p>Consent</p>";
    auto* first = new GuestExperienceDataCollectionViewController(&delegate, form);
    // The clock moves between the two forms; without this step their dates would be equal and the
    // list of calls could not tell them apart.
    advance(1.0, 0.5);
    auto* second = new GuestExperienceDataCollectionViewController(&delegate, form);
    EXPECT_NE(first->dataCollectionResponse.createdDate, second->dataCollectionResponse.createdDate);
    EXPECT_TRUE(QDateTime::fromString(first->dataCollectionResponse.createdDate, Qt::ISODate).isValid());
    EXPECT_TRUE(first->dataCollectionResponse.responses.empty());
    EXPECT_EQ(first->dataCollection.html, "<p>Consent</p>");
    EXPECT_EQ(first->delegate(), &delegate);
    EXPECT_DOUBLE_EQ(first->topButtonHorizontalMargin, 20);
    EXPECT_DOUBLE_EQ(first->viewWidth, 750);
    EXPECT_DOUBLE_EQ(first->textfieldWidth, 300);
    EXPECT_DOUBLE_EQ(first->fontSize, 24);
    EXPECT_DOUBLE_EQ(first->topButtonWidth, 80);
    EXPECT_FALSE(first->_lastContentSize);
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    GuestExperienceDataCollectionViewController phone(&delegate, form);
    EXPECT_DOUBLE_EQ(phone.topButtonHorizontalMargin, 8);
    // The form reports to its delegate, and to nobody once it has gone.
    first->view()->findChild<QPushButton*>("submitButton")->click();
    second->view()->findChild<QPushButton*>("backButton")->click();
    // The order follows the clicks: the first form's submit brings its date, the second form's
    // back button the cancellation.
    EXPECT_EQ(delegate.calls, QStringList({first->dataCollectionResponse.createdDate, "cancelled"}));
    {
        auto* gone = new DelegateScreen;
        GuestExperienceDataCollectionViewController orphan(gone, form);
        // The delegate goes first on purpose. The form must notice this by itself, and the click
        // afterwards has to end without a call.
        delete gone;
        EXPECT_FALSE(orphan.delegate());
        orphan.view()->findChild<QPushButton*>("submitButton")->click();
    }
    delete first;
    delete second;
}
