// The account screen offscreen, over the backend service on loopback and a
// real action queue: its rows, the refusals while actions are stored,
// "Delete data", sign-out and the pages it opens.
#include "tests/backend/BackendTestSupport.h"

#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "backend/AccountSessionManager.h"
#include "operator/AccountViewController.h"
#include "widgets/CardContainerViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>

using namespace backendtest;
using platform::ui::AlertController;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;

namespace {

// Receives the addresses handed to the system browser.
class BrowserSink : public QObject {
    Q_OBJECT
public:
    // Addresses in order of arrival; tests clear the list before a step they want to judge alone.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name "open", so it has to stay a slot of that name with a
    // QUrl argument.
    void open(const QUrl& url) { opened.append(url); }
};

// Signs an account in, shows a window with a plain root controller and shares a standard action
// processor. Tests open the screen as a card or present it as a sheet, tap rows by index and read
// the alerts the screen presents.
class AccountScreen : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        ScreenMetrics::overrideIdiom(Idiom::phone);
        window.resize(1024, 768);
        window.setRootViewController(&root);
        window.show();
        // Both schemes are routed to the sink, so a tapped page is recorded and no real browser
        // starts.
        for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, &browser, "open");
        user = signUp("account@example.com");
        UserAccount account;
        account.uid = user.uid;
        account.email = "account@example.com";
        account.storagePath = "users/" + user.uid;
        AccountSessionManager::shared().setUserAccount(account);
        processor = Actions::ActionProcessor::makeStandard();
        processor->setReachabilityOverridenToReachable(false);
        Actions::ActionProcessor::setShared(processor);
    }
    void TearDown() override {
        // The handlers point at the member `browser`, so they are removed before the fixture is
        // destroyed.
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        Actions::ActionProcessor::setShared(nullptr);
        // The idiom override is static state; lifting it keeps a pad test from changing the layout
        // of a later one.
        ScreenMetrics::overrideIdiom(std::nullopt);
        BackendFixture::TearDown();
    }
    // Moves the clock in ten equal steps, 0.05 s each for the default 0.5 s. Events and animations
    // run after each step, so work that one step triggers can be handled before the time moves
    // again.
    void advance(double seconds = 0.5) {
        for (int i = 0; i < 10; ++i) {
            platform::Clock::shared().advance(platform::seconds(seconds / 10));
            QCoreApplication::processEvents();
            platform::ui::advanceAnimations();
        }
    }
    AccountViewController* open(CardContainerViewController& container) {
        auto* screen = new AccountViewController(&container, client.get());
        container.pushCard(screen);
        // The card is pushed with its animation pending; tests read geometry and rows after it has
        // had time to finish.
        advance();
        return screen;
    }
    void storeAnAction() { storeWaitingAction(processor); }
    static void tap(QWidget* row) {
        // A failed ASSERT returns from this helper alone. The calling test carries on, so it must
        // check for itself what the tap should have caused.
        ASSERT_TRUE(row);
        auto* button = row->findChild<QAbstractButton*>();
        ASSERT_TRUE(button);
        button->click();
    }
    AlertController* alertOn(AccountViewController* screen) {
        // Time passes first so that an alert presented by the last tap is in place. The result is
        // null when nothing, or another kind of controller, is presented, and callers assert on it
        // before use.
        advance();
        return qobject_cast<AlertController*>(screen->presentedViewController());
    }
    static QStringList titles(const AlertController* alert) {
        QStringList out;
        for (const auto& a : alert->actions()) out.append(a.title);
        return out;
    }
    // Presses the action with this title.
    void press(AlertController* alert, const QString& title) {
        for (int i = 0; i < alert->actions().size(); ++i)
            if (alert->actions()[i].title == title) {
                // The loop returns right after the trigger and does not touch the alert again,
                // since its action may have dismissed it.
                alert->trigger(i);
                advance();
                return;
            }
        ADD_FAILURE() << "no action " << title.toStdString();
    }

    // Members are destroyed in reverse order, so the root controller goes before the window that
    // shows it.
    platform::ui::Window window;
    platform::ui::ViewController root;
    BrowserSink browser;
    Auth::User user;
    std::shared_ptr<Actions::ActionProcessor> processor;
};

QStringList rowTitles(const AccountViewController& screen) {
    QStringList out;
    // Takes the first label found in each row as its title, so a row needs at least one label.
    for (const auto& row : screen.rows()) out.append(row->findChild<QLabel*>()->text());
    return out;
}

}  // namespace

// Fixes the row order that the other tests index into: 0 cancels uploads, 1 to 3 open pages, 4
// signs out, 5 deletes the account, 6 sets the service. A row inserted in between shifts these
// numbers in the tests below.
TEST_F(AccountScreen, SevenRowsTheVersionAndTheCloseButtonByIdiom) {
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    AccountViewController* screen = open(container);
    EXPECT_EQ(screen->preferredContentSize(), QSize(375, 694));
    EXPECT_EQ(rowTitles(*screen),
              (QStringList{"Cancel All Uploads", "Rate Us", "Privacy Policy", "Terms & Conditions", "Sign Out", "Delete My Account",
                           "Backend Service"}));
    ASSERT_TRUE(screen->versionLabel());
    EXPECT_EQ(static_cast<QLabel*>(screen->versionLabel())->text(), appVersionDescription());
    ASSERT_TRUE(screen->closeButton());
    // The button's left edge sits 60 pixels from the view's right edge, measured on the laid-out
    // view.
    EXPECT_EQ(screen->closeButton()->x(), screen->view()->width() - 60);
    screen->closeButton()->button()->click();
    advance();
    EXPECT_FALSE(container.currentCard);

    // Pad: a header, no close button. Without an account: an empty screen.
    ScreenMetrics::overrideIdiom(Idiom::pad);
    // The idiom is switched before this screen is made, and view() is called to build its widgets
    // without presenting it.
    AccountViewController pad(nullptr);
    pad.view();
    EXPECT_FALSE(pad.closeButton());
    bool header = false;
    for (QLabel* label : pad.view()->findChildren<QLabel*>()) header = header || label->text() == "Account";
    EXPECT_TRUE(header);
    // The account is removed before the last screen is made, which then must build no child
    // widgets at all.
    AccountSessionManager::shared().setUserAccount(std::nullopt);
    AccountViewController empty(nullptr);
    EXPECT_TRUE(empty.view()->findChildren<QWidget*>().isEmpty());
}

TEST_F(AccountScreen, OnThePadTheSheetClosesByItsCloseAndByEscape) {
    ScreenMetrics::overrideIdiom(Idiom::pad);
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    for (const char* way : {"Close", "Escape"}) {
        SCOPED_TRACE(way);
        // Each way of closing gets a screen of its own, because the one before has been dismissed.
        auto* screen = new AccountViewController(&container, client.get());
        QPointer<AccountViewController> alive(screen);
        root.present(screen, false);
        advance();
        ASSERT_EQ(root.presentedViewController(), screen);
        QPushButton* close = screen->headerCloseButton();
        ASSERT_TRUE(close);
        EXPECT_EQ(close->text(), "Close");
        EXPECT_TRUE(close->isVisible());
        EXPECT_FALSE(screen->closeButton());
        if (QString(way) == "Close") {
            close->click();
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // The key goes to the button, not to the screen. Qt passes a key event that a widget
            // ignores on to its parents, so this covers Escape pressed while the button has the
            // focus.
            QCoreApplication::sendEvent(close, &press);
        }
        advance();
        EXPECT_FALSE(root.presentedViewController());
        // The container is handed to the screen but no card was pushed on it, so it must still be
        // empty after the sheet has closed.
        EXPECT_TRUE(container.currentCard.isNull()) << "nothing else closed";
    }
    // Other keys leave the sheet open.
    auto* screen = new AccountViewController(&container, client.get());
    root.present(screen, false);
    advance();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(screen->headerCloseButton(), &press);
    advance();
    EXPECT_EQ(root.presentedViewController(), screen);
    // Dismissed here while the local container, which was handed to the screen, still exists.
    screen->dismiss(false);
    advance();
}

// Walks one screen through the whole sequence: refusal while an action is stored, deletion of the
// stored actions, then sign-out. The order matters, since the last part depends on the queue
// having been emptied.
TEST_F(AccountScreen, StoredActionsRefuseSignOutAndDeletionUntilDeleteData) {
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    AccountViewController* screen = open(container);
    storeAnAction();

    struct Refusal {
        int row;
        const char* title;
        const char* message;
    };
    // Rows 4 and 5 are "Sign Out" and "Delete My Account". Each has wording of its own, and
    // "Cancel" is the sole action, so the alert offers no way past the refusal.
    for (const Refusal& r : {Refusal{4, "Uploads pending, cannot sign out",
                                     "You cannot sign out while uploads are pending. You can permanently delete all uploads by long-pressing on the upload pause button."},
                             Refusal{5, "Uploads pending, cannot continue",
                                     "You cannot delete your account while uploads are pending. You can permanently delete all uploads by long-pressing on the upload pause button."}}) {
        tap(screen->rows()[r.row]);
        AlertController* alert = alertOn(screen);
        ASSERT_TRUE(alert) << r.title;
        EXPECT_EQ(alert->alertTitle(), r.title);
        EXPECT_EQ(alert->message(), r.message);
        EXPECT_EQ(titles(alert), QStringList{"Cancel"});
        press(alert, "Cancel");
    }
    EXPECT_TRUE(auth->currentUser());
    // This is the list of the surrounding test support, not browser.opened; the deletion page
    // arrives there.
    EXPECT_TRUE(opened.empty()) << "the deletion page was not opened";

    // "Cancel" keeps the actions; "Delete data" removes them all.
    tap(screen->rows()[0]);
    AlertController* confirm = alertOn(screen);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->alertTitle(), "Delete all pending uploads?");
    EXPECT_EQ(titles(confirm), (QStringList{"Cancel", "Delete data"}));
    EXPECT_EQ(confirm->actions()[1].style, AlertController::ActionStyle::destructive);
    press(confirm, "Cancel");
    // Checked before the second tap, so the later drop to zero can be put down to "Delete data"
    // and not to the cancelled alert.
    EXPECT_GT(processor->processingRemaining(), 0);
    tap(screen->rows()[0]);
    press(alertOn(screen), "Delete data");
    // The queue empties asynchronously, so the test waits for the count to reach 0 before it tries
    // to sign out.
    ASSERT_TRUE(testsupport::spinUntil([&] { return processor->processingRemaining() == 0; }));

    // Now sign-out asks; "Cancel" leaves the operator signed in and the screen open.
    tap(screen->rows()[4]);
    AlertController* really = alertOn(screen);
    ASSERT_TRUE(really);
    EXPECT_EQ(really->alertTitle(), "Really Sign Out?");
    EXPECT_EQ(titles(really), (QStringList{"Cancel", "Sign Out"}));
    press(really, "Cancel");
    EXPECT_TRUE(auth->currentUser());
    EXPECT_EQ(container.currentCard.data(), screen);

    tap(screen->rows()[4]);
    press(alertOn(screen), "Sign Out");
    EXPECT_FALSE(auth->currentUser());
    advance();
    EXPECT_FALSE(container.currentCard);
}

// "Backend Service" shows the service the next start joins and changes it;
// an address it cannot use is said so and changes nothing.
TEST_F(AccountScreen, BackendServiceChangesTheServiceOfTheNextStart) {
    // Each step types an address, reads the answer and compares the service file. The steps build
    // on each other: the refused second one must leave the first address in the file, and the
    // empty third one removes it.
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    AccountViewController* screen = open(container);
    struct Step {
        const char* typed;
        std::optional<QString> kept;
        const char* said;
    } steps[] = {
        {"10.20.0.1:8443", QString("https://10.20.0.1:8443"), "Saved. Start the program again to use it."},
        {"http://10.20.0.9:80", QString("https://10.20.0.1:8443"), "must be https://host:port"},
        {"", std::nullopt, "Saved. Start the program again to use it."},
    };
    QString shown;
    for (const Step& step : steps) {
        tap(screen->rows()[6]);
        AlertController* ask = alertOn(screen);
        ASSERT_TRUE(ask) << step.typed;
        EXPECT_EQ(ask->alertTitle(), "Backend Service");
        ASSERT_EQ(ask->textFields().size(), 1);
        // The field must show what the previous step left stored, not what was last typed.
        EXPECT_EQ(ask->textFields()[0]->text(), shown) << step.typed;
        ask->textFields()[0]->setText(step.typed);
        press(ask, "Save");
        // Pressing "Save" closes the first alert and brings a second one with the outcome, so the
        // presented controller is fetched again.
        AlertController* told = alertOn(screen);
        ASSERT_TRUE(told) << step.typed;
        EXPECT_TRUE(told->message().contains(step.said)) << told->message().toStdString();
        press(told, "OK");
        EXPECT_EQ(GoogleEnvSwitcher::readServiceFile(), step.kept) << step.typed;
        shown = step.kept.value_or(QString()).remove("https://");
    }
}

TEST_F(AccountScreen, DeletionOpensTheDashboardPageAndPagesCloseTheScreenFirst) {
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    AccountViewController* screen = open(container);
    tap(screen->rows()[5]);
    // Opening the deletion page takes a round of asynchronous work, so the test waits for the
    // address instead of advancing a fixed time.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.empty(); }, 15000));
    EXPECT_EQ(opened.front().path(), "/account/delete");
    EXPECT_EQ(container.currentCard.data(), screen) << "the screen stays open";

    struct Page {
        int row;
        QUrl address;
    };
    for (const Page& page : {Page{1, AccountViewController::reviewPageAddress()}, Page{2, AccountViewController::privacyPageAddress()},
                             Page{3, AccountViewController::termsPageAddress()}}) {
        // On the first pass the card left open by the deletion step is reused. The later passes
        // find the container empty, because tapping a page row closed the screen, and open a new
        // one.
        AccountViewController* current = container.currentCard ? static_cast<AccountViewController*>(container.currentCard.data()) : open(container);
        browser.opened.clear();
        tap(current->rows()[page.row]);
        // No time has passed since the tap, so the closing animation cannot have finished; the
        // address may be handed over after advance() has let it run.
        EXPECT_TRUE(browser.opened.isEmpty()) << "not before the screen has closed";
        advance();
        EXPECT_FALSE(container.currentCard);
        EXPECT_EQ(browser.opened, QList<QUrl>{page.address});
    }
    // The loop compares the opened addresses with these same functions, so their contents are
    // checked separately here.
    EXPECT_TRUE(AccountViewController::reviewPageAddress().toString().endsWith("?action=write-review"));
    EXPECT_EQ(AccountViewController::privacyPageAddress().path(), "/privacy");
    EXPECT_EQ(AccountViewController::termsPageAddress().path(), "/terms");
}

#include "AccountScreenTests.moc"
