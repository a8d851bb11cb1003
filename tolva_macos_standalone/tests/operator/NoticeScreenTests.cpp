// Operator notices (store, unseen count, camera notifications), the notices
// screen, the log viewer and the program's navigation stack, offscreen with
// the manual clock.
#include "services/AppContext.h"
#include "services/LocalNotificationSource.h"
#include "services/ServiceSeams.h"
#include "widgets/CardContainerViewController.h"
#include "support/LoggingStreamHolder.h"
#include "support/WLog.h"
#include "operator/LoggingViewController.h"
#include "widgets/NavigationController.h"
#include "operator/NotificationsViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/widgets/UiTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;
using platform::ui::ViewController;

namespace {

// Adds nothing to its base but gives the navigation test a suite name and the two fixtures below a
// common parent.
class ScreenTest : public OffscreenScreenTest {
protected:
};

// Keeps the order of the list, so a comparison checks the order too unless the caller sorts first.
QList<QString> titles(const QList<LocalNotification>& list) {
    QList<QString> out;
    for (const auto& n : list) out << n.title;
    return out;
}

// At namespace scope so that the observer needs no capture; SetUp sets it back to zero for each
// test.
int changedCount = 0;

// Tests post camera notifications as the program would and then look at the stored list, the
// unseen count and the number of change notifications. The source, the notification centre and the
// defaults are all reached through shared access, so SetUp and TearDown must undo what a test
// leaves there.
class NoticeTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The standard defaults outlive each test; the source starts as the
        // program makes it at start-up.
        AppContext::current().defaults().remove(LocalNotificationSource::key);
        // Asking for the source is what brings it to life. A test that posts before it asks for
        // the source would otherwise have nobody listening.
        LocalNotificationSource::shared();
        changedCount = 0;
        // Registered last, after the stored list is cleared and the counter reset, so changedCount
        // covers only what the test itself causes.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            notificationsChangedNotification, nullptr, nullptr, [](const platform::Notification&) { ++changedCount; });
    }
    void TearDown() override {
        // The centre lives on after the test. An observer left behind would keep counting, and the
        // next test would see two steps for each change.
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        ScreenTest::TearDown();
    }
    // Events are processed after posting so that a delivery which goes through the event loop has
    // also arrived when the caller checks.
    void postCamera(const QString& name, const QVariantMap& info = {}) {
        platform::NotificationCenter::defaultCenter().post(name, nullptr, info);
        QCoreApplication::processEvents();
    }
    platform::NotificationCenter::Token token_;
};

}  // namespace

// Three numbers move separately: an equal notice is stored once and counted once, yet each post is
// announced.
TEST_F(NoticeTest, CameraNotificationsAddOneNoticeEachAndCountItOnce) {
    auto& source = LocalNotificationSource::shared();
    EXPECT_TRUE(source.notifications().isEmpty());
    postCamera("VTN_cameraPairingShowInteract");
    postCamera("VTN_cameraPairingShowInteract");
    ASSERT_EQ(source.notifications().size(), 1);
    EXPECT_EQ(source.notifications()[0].title, "Camera needs attention");
    EXPECT_EQ(source.unseenNotifications(), 1);
    // Two posts give two announcements, although the second changed neither the list nor the
    // count.
    EXPECT_EQ(changedCount, 2);

    postCamera("VTN_cameraNeedsSetToJPG");
    EXPECT_EQ(source.unseenNotifications(), 2);
    // Takes the pairing notice away again and leaves the JPG one. The removed notice had not been
    // seen, so the count drops from 2 to 1.
    postCamera("VTN_cameraPairingRemove");
    EXPECT_EQ(titles(source.notifications()), QList<QString>{"Set camera to JPG"});
    EXPECT_EQ(source.unseenNotifications(), 1);

    // Removing what is not stored changes no count but still tells.
    source.remove({"absent", "absent", true, {}});
    EXPECT_EQ(source.unseenNotifications(), 1);
    // Two pairing posts, the JPG post, the pairing removal and the removal of an absent notice: 2
    // + 1 + 1 + 1 = 5.
    EXPECT_EQ(changedCount, 5);
    // From zero, the JPG notice is still stored, so posting it again counts nothing, and the
    // pairing notice is already gone, so its removal must not push the count below zero.
    source.setUnseenNotifications(0);
    postCamera("VTN_cameraNeedsSetToJPG");
    postCamera("VTN_cameraPairingRemove");
    EXPECT_EQ(source.unseenNotifications(), 0);
}

TEST_F(NoticeTest, FailedConnectionTakesTheTextErrorMessageElseTheDefault) {
    const QString fallback =
        "Please turn the camera off and on again. If you continue to see this error, try setting the camera to mode "
        "'P', and reboot your iPad/iPhone.";
    struct Case {
        const char* name;
        // Sent along with the notification. Only an errorMessage that really is text is used: the
        // number 42 gives the default body and is not turned into "42".
        QVariantMap info;
        QString body;
    } cases[] = {
        {"no user info", {}, fallback},
        {"not text", {{"errorMessage", 42}}, fallback},
        {"other key", {{"message", "x"}}, fallback},
        {"text", {{"errorMessage", "Lens cap on"}}, "Lens cap on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Defaults& defaults = AppContext::current().defaults();
        // The list is read from the defaults each time, so removing the key empties it without
        // telling the source. Without this the last row would find the default notice of the
        // earlier rows beside its own.
        defaults.remove(LocalNotificationSource::key);
        postCamera("VTN_cameraFailedToConnect", c.info);
        const auto list = LocalNotificationSource::shared().notifications();
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].title, "Camera failed to connect");
        EXPECT_EQ(list[0].body, c.body);
        EXPECT_TRUE(list[0].userCanClose);
    }
}

TEST_F(NoticeTest, AnEqualNoticeKeepsTheFirstDateAndDamagedDataReadsAsNone) {
    auto& source = LocalNotificationSource::shared();
    postCamera("VTN_cameraFailedToConnect", {{"errorMessage", "E1"}});
    const QDateTime first = source.notifications()[0].creationDate;
    // Same title and body, but another flag and a date 60 s later. Only title and body decide
    // whether two notices are equal, so this one is dropped as a whole.
    source.add({"Camera failed to connect", "E1", false, first.addSecs(60)});
    ASSERT_EQ(source.notifications().size(), 1);
    EXPECT_EQ(source.notifications()[0].creationDate, first);
    // The flag of the first notice stays as well: true, not the false passed in the second one.
    EXPECT_TRUE(source.notifications()[0].userCanClose);

    // The JSON itself is valid, but the title is a number and the other fields are absent. Such
    // data has to read as an empty list, not as a half-filled notice.
    AppContext::current().defaults().setValue(LocalNotificationSource::key, QByteArray("[{\"title\":1}]"));
    EXPECT_TRUE(source.notifications().isEmpty());
    // Adding on top of damaged data starts a new list, so one bad value does not block later
    // notices.
    source.add({"Download failed", "Retry", true, first});
    EXPECT_EQ(titles(source.notifications()), QList<QString>{"Download failed"});
}

// Two program contexts run one after the other on the same defaults, which plays the part of
// quitting and starting again. What is in the defaults survives; what the source holds in memory
// does not.
TEST_F(NoticeTest, NoticesOutliveARestartWhileTheUnseenCountStartsAtZero) {
    QTemporaryDir dir;
    // A file in a temporary folder, so this test does not touch the defaults the other tests use.
    auto defaults = std::make_shared<platform::Defaults>(dir.filePath("defaults.ini"));
    // Stored in the other program's form: seconds since 1 January 2001.
    QJsonArray stored{QJsonObject{{"title", "Old"}, {"body", "B"}, {"userCanClose", false}, {"creationDate", 86400.5}}};
    defaults->setValue(LocalNotificationSource::key, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    AppContext::Options options;
    options.defaults = defaults;
    {
        // Lives only to the end of the block, so the first run is over before the next context is
        // made from the same options.
        AppContext run(options);
        auto& source = LocalNotificationSource::shared();
        const auto list = source.notifications();
        ASSERT_EQ(list.size(), 1);
        // 86400.5 s is one day and half a second after the start of 2001 in UTC, hence 2 January
        // at 0:00:00.500. The half second checks that fractions are kept.
        EXPECT_EQ(list[0].creationDate, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), QTimeZone::utc()));
        EXPECT_FALSE(list[0].userCanClose);
        source.add({"New", "B", true, QDateTime::currentDateTimeUtc()});
        // The notice read from the store does not count as unseen; only the one added in this run
        // does.
        EXPECT_EQ(source.unseenNotifications(), 1);
    }
    AppContext next(options);
    EXPECT_EQ(LocalNotificationSource::shared().unseenNotifications(), 0);
    QList<QString> kept = titles(LocalNotificationSource::shared().notifications());
    // The order of storage is not the point of this test, so the titles are sorted before they are
    // compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (QList<QString>{"New", "Old"}));
}

namespace {

// Gives one text per visible header or notice, with its labels joined, such as "Ten | at ten". The
// header is included, so the size is the number of notices plus one. Rows come in the order of the
// widget tree, not by their position on the page.
QStringList shownRows(NotificationsViewController& screen) {
    QStringList out;
    for (QWidget* row : screen.contentView->findChildren<QWidget*>()) {
        // isVisibleTo asks whether a row would show if contentView did, so hidden rows drop out
        // even when the window itself is not visible.
        if (!row->isVisibleTo(screen.contentView) || (row->objectName() != "notice" && row->objectName() != "header"))
            continue;
        QStringList texts;
        for (QLabel* l : row->findChildren<QLabel*>()) texts << l->text();
        out << texts.join(" | ");
    }
    return out;
}

// Matches the whole text of any label in a visible row and returns null when there is none.
// Callers that click go straight through the result, so the title must be on the page.
QWidget* noticeRow(NotificationsViewController& screen, const QString& title) {
    for (QWidget* row : screen.contentView->findChildren<QWidget*>("notice"))
        for (QLabel* l : row->findChildren<QLabel*>())
            if (row->isVisibleTo(screen.contentView) && l->text() == title) return row;
    return nullptr;
}

// The texts of the empty page's message, when it shows.
QStringList emptyTexts(NotificationsViewController& screen) {
    // An empty list means the message is absent or hidden, so callers can test for "no message"
    // without looking for the widget.
    QWidget* empty = screen.contentView->findChild<QWidget*>("empty");
    if (!empty || !empty->isVisibleTo(screen.contentView)) return {};
    return {empty->findChild<QLabel*>("emptyTitle")->text(), empty->findChild<QLabel*>("emptyDetail")->text()};
}

// A separator is known by its height of one pixel. Only direct children are searched, so a thin
// widget inside a row is not counted.
int separators(NotificationsViewController& screen) {
    int n = 0;
    for (QWidget* w : screen.contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(screen.contentView) && w->height() == 1) ++n;
    return n;
}

}  // namespace

TEST_F(NoticeTest, TheScreenListsNoticesNewestFirstAndClearsTheUnseenCount) {
    auto& source = LocalNotificationSource::shared();
    // A fixed day, with the notices added as 10:00, 10:05 and 9:55. The expected 10:05, 10:00,
    // 9:55 is neither that order nor its reverse, so only sorting by date can produce it.
    const QDate day(2026, 12, 14);
    source.add({"Ten", "at ten", true, QDateTime(day, QTime(10, 0), QTimeZone::utc())});
    source.add({"Five past", "at 10:05", false, QDateTime(day, QTime(10, 5), QTimeZone::utc())});
    source.add({"Five to", "at 9:55", true, QDateTime(day, QTime(9, 55), QTimeZone::utc())});
    EXPECT_EQ(source.unseenNotifications(), 3);

    // No count can be -1, so this value tells "never announced" apart from "announced with zero".
    int unseenWhenTold = -1;
    // Reads the count inside the notification, because a listener that refreshes a badge at this
    // moment must already see the cleared value.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        notificationsChangedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { unseenWhenTold = LocalNotificationSource::shared().unseenNotifications(); });
    auto* presented = new NotificationsViewController(nullptr);
    NotificationsViewController& screen = *presented;
    root.present(presented, false);
    advance(0);
    // The observer writes to a local variable and is needed only for the opening, so it goes
    // before later notices are announced.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(unseenWhenTold, 0);
    EXPECT_TRUE(NotificationsViewController::isOnScreen());
    EXPECT_EQ(shownRows(screen), (QStringList{"3 notifications", "Five past | at 10:05", "Ten | at ten",
                                              "Five to | at 9:55"}));
    // One for the header and one for each of the three notices.
    EXPECT_EQ(separators(screen), 4);

    // The open screen picks up the new notice by itself, giving four notices and the header, five
    // rows in all. As it is being seen, it leaves the unseen count at zero.
    source.add({"While open", "not counted", true, QDateTime(day, QTime(11, 0), QTimeZone::utc())});
    advance(0);
    EXPECT_EQ(source.unseenNotifications(), 0);
    EXPECT_EQ(shownRows(screen).size(), 5);

    // A notice that may not be closed stays; a closable one goes in a 1 s dissolve.
    noticeRow(screen, "Five past")->findChild<QPushButton*>()->click();
    advance(0);
    // The click on the notice that may not be closed changed nothing: still four notices and the
    // header.
    EXPECT_EQ(shownRows(screen).size(), 5);
    noticeRow(screen, "Ten")->findChild<QPushButton*>()->click();
    advance(0);
    // The header already says 4 - 1 = 3 while the dissolve is still running; it does not wait for
    // the animation.
    EXPECT_EQ(shownRows(screen).first(), "3 notifications");
    EXPECT_EQ(platform::ui::runningAnimationCount(), 1);
    advance(1.0);
    EXPECT_EQ(platform::ui::runningAnimationCount(), 0);

    screen.dismiss(false);
    advance(0);
    EXPECT_FALSE(NotificationsViewController::isOnScreen());
    // With the screen gone a new notice counts again, from zero to one.
    source.add({"After", "counted", true, QDateTime::currentDateTimeUtc()});
    EXPECT_EQ(source.unseenNotifications(), 1);
}

TEST_F(NoticeTest, AnEmptyListSaysSoAndTheCloseButtonPopsTheCard) {
    ScreenMetrics::overrideIdiom(Idiom::phone);
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    auto* screen = new NotificationsViewController(&container);
    container.pushCard(screen);
    advance(0.5);
    // Takes the first label of the first row, the header, which shows a plain title when there is
    // nothing to count. value(0) gives an empty text instead of failing if no row is shown.
    EXPECT_EQ(shownRows(*screen).value(0).section(" | ", 0, 0), "Notifications");
    EXPECT_EQ(separators(*screen), 0);
    EXPECT_EQ(emptyTexts(*screen), (QStringList{"No notifications", "We'll show you notifications here. Nothing to see at the moment."}));
    ASSERT_TRUE(screen->closeButton());
    QPointer<NotificationsViewController> alive(screen);
    screen->closeButton()->button()->click();
    // The button is off at once, before the card has finished leaving, so a second click cannot
    // pop another card.
    EXPECT_FALSE(screen->closeButton()->button()->isEnabled());
    advance(0.5);
    EXPECT_FALSE(container.currentCard);
    EXPECT_FALSE(NotificationsViewController::isOnScreen());

}

// The empty page says so in its middle, in a message a person sees at a
// glance (the page is far from one plain colour), as a card and as the pad
// idiom's sheet; the first notice takes its place.
TEST_F(NoticeTest, AnEmptyPageShowsItsMessageInTheMiddleUntilANoticeComes) {
    // Each round builds its own container and screen, and leaves no notice stored, so the second
    // idiom starts from an empty page too.
    for (const Idiom idiom : {Idiom::phone, Idiom::pad}) {
        SCOPED_TRACE(int(idiom));
        ScreenMetrics::overrideIdiom(idiom);
        CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
        auto* screen = new NotificationsViewController(&container);
        // The same screen is shown in two ways: presented by root as a sheet on the pad, pushed as
        // a card on the phone. The closing step at the end has to match.
        if (idiom == Idiom::pad) {
            screen->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
            root.present(screen, false);
        } else {
            container.pushCard(screen);
        }
        advance(0.5);
        QCoreApplication::processEvents();
        // Two texts prove that the message is there, so the lookup below cannot give null.
        ASSERT_EQ(emptyTexts(*screen).size(), 2);
        QWidget* empty = screen->contentView->findChild<QWidget*>("empty");
        // Converted to the coordinates of the whole page, since the message sits deeper in the
        // widget tree.
        const QPoint middle = empty->mapTo(screen->view(), empty->rect().center());
        // Within 30 pixels of the centre across, and anywhere in the middle half of the height.
        EXPECT_NEAR(middle.x(), screen->view()->width() / 2, 30);
        EXPECT_GT(middle.y(), screen->view()->height() / 4);
        EXPECT_LT(middle.y(), screen->view()->height() * 3 / 4);
        // No one colour covers nearly all of the page.
        const QImage shot = screen->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Counts the pixels of each colour in a picture of the page. Finding the widgets alone
        // would not show that they are drawn in a colour that stands out.
        QHash<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
        int commonest = 0;
        for (int n : counts) commonest = std::max(commonest, n);
        // On a page of 1000 by 700 pixels, more than 14,000 of the 700,000 must differ from the
        // commonest colour.
        EXPECT_LT(double(commonest) / (shot.width() * shot.height()), 0.98);

        LocalNotificationSource::shared().add({"Camera", "Connected", true, QDateTime::currentDateTimeUtc()});
        advance(0.5);
        EXPECT_TRUE(emptyTexts(*screen).isEmpty());
        EXPECT_TRUE(noticeRow(*screen, "Camera"));
        if (idiom == Idiom::pad) root.dismiss(false);
        else container.dismissNow();
        advance(0.5);
        // Clears the stored notice so that the next round finds the empty message again.
        AppContext::current().defaults().remove(LocalNotificationSource::key);
        for (const auto& n : LocalNotificationSource::shared().notifications()) LocalNotificationSource::shared().remove(n);
    }
}

// On the pad idiom the notices and the log pages are sheets (popovers): each
// has its close button, and Escape or a press beside it closes it too.
TEST_F(NoticeTest, TheNoticesAndLogSheetsCloseByButtonEscapeAndPressBeside) {
    ScreenMetrics::overrideIdiom(Idiom::pad);
    enum class Way { button, escape, pressBeside };
    // Two pages and three ways to close make six rounds, each with a fresh page.
    for (const bool logs : {false, true})
        for (const Way way : {Way::button, Way::escape, Way::pressBeside}) {
            // The conditional needs one common type for both branches, hence the cast to the base
            // class.
            ViewController* page = logs ? static_cast<ViewController*>(new LoggingViewController(nullptr))
                                        : new NotificationsViewController(nullptr);
            page->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
            root.present(page, false);
            advance(0.5);
            RoundShadowCloseButton* close = logs ? static_cast<LoggingViewController*>(page)->closeButton()
                                                 : static_cast<NotificationsViewController*>(page)->closeButton();
            ASSERT_TRUE(close) << logs;
            EXPECT_TRUE(close->isVisible());
            // The button must lie wholly inside the sheet, otherwise it would be cut off and hard
            // to press.
            EXPECT_TRUE(page->view()->rect().contains(close->geometry())) << logs;
            switch (way) {
            case Way::button: close->button()->click(); break;
            case Way::escape: {
                // Sent straight to the page's view, so the test does not depend on which widget
                // has the keyboard focus.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(page->view(), &escape);
                break;
            }
            case Way::pressBeside: {
                // The parent of the page's view covers the area around the sheet, and the point
                // (5, 5) in its corner is beside the sheet, not on it.
                QWidget* host = page->view()->parentWidget();
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), host->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(host, &press);
                break;
            }
            }
            // One second is enough for the closing animation of either page, after which nothing
            // may be left on root.
            advance(1);
            EXPECT_FALSE(root.presentedViewController()) << logs << " " << int(way);
            EXPECT_FALSE(NotificationsViewController::isOnScreen());
        }
}

namespace {

QString logPath() { return QDir(platform::Folders::documents()).filePath(logFileName); }

// The logging switch is kept in the standard defaults and the log in a file, and both outlast a
// test. They are therefore reset before each test and again after it, so every test begins with
// logging off.
class LogViewerTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        setLogging(false);
        resetLogging();
    }
    void TearDown() override {
        setLogging(false);
        resetLogging();
        ScreenTest::TearDown();
    }
    static void setLogging(bool on) { platform::Defaults::standard().setValue(loggingEnabledKey, on); }
    static bool logging() { return platform::Defaults::standard().boolean(loggingEnabledKey); }
};

}  // namespace

TEST_F(LogViewerTest, LoggingOffOffersOnlyEnableWhichTurnsItOnAndCloses) {
    ScreenMetrics::overrideIdiom(Idiom::phone);
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    auto* screen = new LoggingViewController(&container);
    container.pushCard(screen);
    advance(0.5);
    EXPECT_EQ(screen->rowTitles(), QStringList{"Enable logging"});
    ASSERT_TRUE(screen->closeButton());
    int discoveryLogging = 0;
    // Turning logging on must also reach the Bluetooth side. The seam is replaced by a counter,
    // and exactly one call is expected.
    ServiceSeams::shared().bluetoothLogDiscoveries = [&] { ++discoveryLogging; };
    screen->choose("Enable logging");
    EXPECT_TRUE(logging());
    EXPECT_EQ(discoveryLogging, 1);
    advance(0.5);
    // Choosing the row closes the card by itself; the close button is not used.
    EXPECT_FALSE(container.currentCard);
    WLog("first line");
    // Logging is on by now, so this first line gives the preview one item and the file exists on
    // disk.
    EXPECT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 1);
    EXPECT_TRUE(QFile::exists(logPath()));
}

TEST_F(LogViewerTest, LoggingOnOffersOpenResetAndDisable) {
    // The rows are chosen from this setting, so it is turned on before the screen is made.
    setLogging(true);
    auto* screen = new LoggingViewController(nullptr);
    root.present(screen, false);
    advance(0);
    EXPECT_EQ(screen->rowTitles(), (QStringList{"Open/Send logs", "Reset logs", "Disable logging"}));
    EXPECT_TRUE(screen->closeButton());  // on the pad too

    // Nothing logged in this run yet: the preview has no item.
    screen->choose("Open/Send logs");
    advance(0);
    ASSERT_TRUE(screen->presentedViewController());
    EXPECT_EQ(screen->presentedViewController()->typeName(), "QLPreviewController");
    // The view of the preview is itself the text widget, so the cast needs no search among
    // children.
    auto* text = qobject_cast<QPlainTextEdit*>(screen->presentedViewController()->view());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    // The preview is closed first so that the next presented screen can only be the alert.
    screen->presentedViewController()->dismiss(false);
    advance(0);

    // Gives the reset something to remove; without it the check on the file would pass for a reset
    // that does nothing.
    WLog("line before the reset");
    screen->choose("Reset logs");
    advance(0.5);
    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Logs reset");
    EXPECT_EQ(alert->message(), "Logs have been reset.");
    ASSERT_EQ(alert->actions().size(), 1);
    EXPECT_EQ(alert->actions()[0].title, "OK");
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(content.contains("line before the reset"));
    // The reset leaves a line of its own at the end, so the file is not empty afterwards. The
    // content is trimmed because a line break may follow it.
    EXPECT_TRUE(content.trimmed().endsWith("Logging reset.")) << content.toStdString();
    // The alert lies over the log screen, so it is closed before the next row is chosen.
    alert->trigger(0);
    advance(0.5);

    // Disabling stores false and dismisses the presented screen (pad).
    QPointer<LoggingViewController> alive(screen);
    screen->choose("Disable logging");
    advance(1);
    EXPECT_FALSE(logging());
    EXPECT_FALSE(root.presentedViewController());
}

namespace {
// A screen that can name another one to decide whether the status bar is hidden. While own is null
// it names nobody and decides itself.
struct StatusScreen : ViewController {
    ViewController* own = nullptr;
    ViewController* childForStatusBarHidden() const override { return own; }
};
}  // namespace

// The first screen settles how the stack is presented, whatever is pushed later, while the status
// bar follows the screen on top.
TEST_F(ScreenTest, NavigationStackIsPresentedAsItsFirstScreenAsksAndItsTopDecidesTheStatusBar) {
    auto* first = new StatusScreen;
    first->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
    NavigationController nav(first);
    // Set to a different style than the first screen so that the check shows whose wish counts:
    // the page sheet wins over the stack's own full screen.
    nav.modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    EXPECT_EQ(nav.presentationStyle(), platform::ui::PresentationStyle::pageSheet);
    EXPECT_EQ(nav.childForStatusBarHidden(), first);
    ViewController inner;
    first->own = &inner;
    // The stack passes the question on to its top screen: with own set the answer is inner, and
    // with null, as just before, it is the screen itself.
    EXPECT_EQ(nav.childForStatusBarHidden(), &inner);
    // Only the hiding is passed on. The style stays with the top screen even though it now names
    // inner.
    EXPECT_EQ(nav.childForStatusBarStyle(), first);
    auto* second = new ViewController;
    nav.pushViewController(second, false);
    EXPECT_EQ(nav.childForStatusBarStyle(), second);
    // The second screen is on top and never asked for a page sheet, yet the answer is unchanged,
    // because it comes from the bottom of the stack.
    EXPECT_EQ(nav.presentationStyle(), platform::ui::PresentationStyle::pageSheet);
}
