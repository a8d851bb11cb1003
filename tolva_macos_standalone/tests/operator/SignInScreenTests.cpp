// The sign-in screens offscreen against the embedded sign-in: the password
// rule, sign-up and sign-in through the flow, the reseller code, and the
// backend service's certificate shown and, changed, refused in alerts.
#include "tests/backend/BackendTestSupport.h"

#include "capture/CaptureDiagnostics.h"
#include "services/AppValues.h"
#include "operator/SignInViewController.h"
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/CloudOptions.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace backendtest;
using platform::ui::AlertController;

namespace {

class SignInScreen : public BackendFixture {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the window and the screen work
        // inside a finished backend setup.
        BackendFixture::SetUp();
        window.setRootViewController(screen);
        window.resize(834, 1112);
        window.show();
        // Defaults outlive a single test, so a code stored by one would be found by the next. The
        // key is removed both before and after each test.
        platform::Defaults::standard().remove(SignInViewController::signupSourceKey);
    }
    void TearDown() override {
        platform::Defaults::standard().remove(SignInViewController::signupSourceKey);
        BackendFixture::TearDown();
    }
    // Gives null when nothing is presented and also when what is presented is not an alert. The
    // tests ask again each time, because the presented controller changes as alerts come and go.
    AlertController* alert() const { return qobject_cast<AlertController*>(screen->presentedViewController()); }
    AlertController* awaitAlert() {
        // A failed wait is recorded but does not stop the test, and null is returned. Callers that
        // go on to use the alert therefore wrap the call in ASSERT_TRUE.
        EXPECT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }));
        return alert();
    }
    // Answers the alert and lets its dismissal run (manual time).
    void dismissAlert() {
        // Chooses the alert's first action. Without an alert nothing is triggered and the wait
        // below succeeds at once.
        if (auto* a = alert()) a->trigger(0);
        EXPECT_TRUE(advanceUntil([&] { return alert() == nullptr; }));
    }
    // Moves manual time on (animations) until pred holds, at most 10 s.
    static bool advanceUntil(const std::function<bool()>& pred) {
        // 200 steps of 0.05 s make the 10 s. Events are processed after each small step, so work
        // that one step queues can run before time moves again. The condition is checked before
        // each step and once more after the last.
        for (int i = 0; i < 200 && !pred(); ++i) {
            platform::Clock::shared().advance(platform::seconds(0.05));
            QCoreApplication::processEvents();
        }
        return pred();
    }
    void writeCodes(const QVariantMap& codes) {
        auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite write;
        write.data = codes;
        // The write runs on the store's own queue and the test waits for its result. That result
        // is an error, so a false value means success.
        EXPECT_FALSE(store->queue()->syncResult([&] { return store->write({"config", "sourceToResellerUid"}, write); }));
    }

    platform::ui::Window window;
    SignInViewController* screen = new SignInViewController;
};

}  // namespace

TEST(SignInPasswordRule, FourChecks) {
    // The accepted rows have at least eight characters, a capital and a character that is no
    // letter from a to z: a digit, "!", a space or "ä". Small letters are not needed, as "ABCDEFG
    // " shows. The refused ones lack a capital, lack such a character, are too short (six in
    // "Abc1ef"), repeat one character four times in a row ("1111", "aaaa") or hold a tab or line
    // break. Pairs such as the "ss" in "Pässwörd" do no harm.
    const std::pair<const char*, bool> cases[] = {
        {"Abcdefg1", true},     {"abcdefg1", false},   {"Abcdefgh", false},     {"Abc1ef", false},
        {"Abcc1111x", false},   {"Ab\tdefg12", false}, {"Abcdefg!", true},      {"Baaaa1cd", false},
        {"Pässwörd", true},     {"ABCDEFG ", true},    {"Abcdefg1\n", false},   {"", false},
    };
    for (const auto& [password, passes] : cases) EXPECT_EQ(SignInViewController::passwordPassesRule(password), passes) << password;
}

TEST_F(SignInScreen, ANewAddressSignsUpWithTheRuleAKnownOneSignsIn) {
    clearRecentAnalyticsEvents();
    const auto clearEvents = qScopeGuard([] { clearRecentAnalyticsEvents(); });
    // The events are read anew at each call, so the same helper gives the running count after each
    // attempt.
    const auto logins = [] { return recentAnalyticsEvents().count(QStringLiteral("login")); };
    screen->providerButton()->click();
    EXPECT_EQ(screen->page(), SignInViewController::Page::email);
    // The spaces around the address are deliberate: the account's email is compared further down
    // without them.
    screen->emailField()->setText("  screen@example.com ");
    screen->submitEmail();
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->page() == SignInViewController::Page::signUp; }));

    // Eight characters, but no capital and no digit, so the rule stops it with an alert and no
    // account is made.
    screen->newPasswordField()->setText("weakpass");
    screen->submitSignUp();
    ASSERT_TRUE(awaitAlert());
    EXPECT_EQ(alert()->alertTitle(), "Please choose a stronger password");
    dismissAlert();
    EXPECT_FALSE(auth->currentUser());

    // Each finished attempt adds one entry: an empty text for success, otherwise the error's text.
    // The waits below count entries, so every attempt has to add exactly one.
    QStringList results;
    QObject::connect(screen, &SignInViewController::signInFinished, [&](const QString& e) { results << e; });
    screen->newPasswordField()->setText("Strong-Pass1");
    screen->submitSignUp();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results.first(), "");
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->email, "screen@example.com");
    EXPECT_EQ(logins(), 1) << "each finished sign-in is counted";

    auth->signOut();
    screen->showPage(SignInViewController::Page::email);
    // The address is not typed again; the field still holds it. It now has an account, so the same
    // step leads to the password page instead of the sign-up page.
    screen->submitEmail();
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->page() == SignInViewController::Page::password; }));
    EXPECT_TRUE(screen->createAccountButton()->isHidden()) << "the address is known to have an account";
    screen->passwordField()->setText("wrong");
    screen->submitPassword();
    // The second entry belongs to the wrong password. The wait is on the number of entries, since
    // the first one is already there from the sign-up.
    ASSERT_TRUE(testsupport::spinUntil([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[1].isEmpty());
    EXPECT_FALSE(auth->currentUser());
    EXPECT_EQ(logins(), 1) << "a failed sign-in is not";
    dismissAlert();
    // A failed sign-in makes the address wait before the next try.
    platform::Clock::shared().advance(platform::seconds(platform::cloud::AuthAccounts::waitAfterFirstFailureMs / 1000.0));
    screen->passwordField()->setText("Strong-Pass1");
    screen->submitPassword();
    ASSERT_TRUE(testsupport::spinUntil([&] { return results.size() == 3; }));
    EXPECT_TRUE(auth->currentUser());
    // One for the sign-up and one for this sign-in; the failed attempt between them added none.
    EXPECT_EQ(logins(), 2);
}

// A backend service tells nobody which addresses have accounts: the e-mail
// page leads to the password page, which also offers to create an account.
// Creating one there signs in; the same address with another password is
// told that it has an account.
TEST_F(SignInScreen, WithABackendServiceThePasswordPageAlsoOffersToCreateAnAccount) {
    using platform::cloud::CloudApp;
    // The local options are kept so that the guard can put them back. The remote ones are a copy
    // that differs in the service address.
    const platform::cloud::CloudOptions local = CloudApp::instance()->options();
    platform::cloud::CloudOptions remote = local;
    remote.serviceAddress = service->baseAddress();
    // The app is removed before it is configured again, because both setups use the same default
    // name.
    CloudApp::remove(CloudApp::defaultAppName);
    ASSERT_TRUE(CloudApp::configure(CloudApp::defaultAppName, remote));
    const auto restore = qScopeGuard([&] {
        // The sign-out comes before the removal, while the app that the user is signed in to still
        // exists. After that the local setup takes the name back for the tests that follow.
        Auth::auth()->signOut();
        CloudApp::remove(CloudApp::defaultAppName);
        CloudApp::configure(CloudApp::defaultAppName, local);
    });
    QStringList results;
    QObject::connect(screen, &SignInViewController::signInFinished, [&](const QString& e) { results << e; });
    screen->providerButton()->click();
    screen->emailField()->setText("remote-new@example.com");
    screen->submitEmail();
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->page() == SignInViewController::Page::password; }));
    // With the embedded sign-in this button is hidden for a known address. Here the page cannot
    // tell, so the button has to be there even though the address is new.
    ASSERT_FALSE(screen->createAccountButton()->isHidden());
    screen->createAccountButton()->click();
    EXPECT_EQ(screen->page(), SignInViewController::Page::signUp);
    screen->newPasswordField()->setText("Strong-Pass1");
    screen->submitSignUp();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results.first(), "");
    ASSERT_TRUE(Auth::auth()->currentUser());
    EXPECT_EQ(Auth::auth()->currentUser()->email, "remote-new@example.com");
    Auth::auth()->signOut();

    screen->showPage(SignInViewController::Page::signUp);
    // This password passes the rule, so the attempt reaches the service and the refusal comes from
    // there and not from the check on the page.
    screen->newPasswordField()->setText("Other-Pass1");
    screen->submitSignUp();
    ASSERT_TRUE(testsupport::spinUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1], "The email address is already in use by another account.");
    EXPECT_FALSE(Auth::auth()->currentUser());
    dismissAlert();
}

TEST_F(SignInScreen, ResellerCodesAreCheckedAgainstTheConfigDocument) {
    // No document: the internet alert, nothing stored.
    screen->longPressed();
    ASSERT_TRUE(awaitAlert());
    EXPECT_EQ(alert()->message(), "Please check your internet connection and try again.");
    dismissAlert();
    EXPECT_TRUE(screen->longPressEnabled());

    // Written after the first part, which needs the document to be missing. The keys are the codes
    // that an operator types.
    writeCodes({{"ACME", "res-1"}});
    // The rows run in order and share one stored value. The first stores ACME, with the space and
    // line break around it removed; the other two are refused and must leave ACME in place. "acme"
    // shows that upper and lower case count.
    const struct {
        const char* typed;
        const char* result;
        std::optional<QString> stored;
    } cases[] = {
        {" ACME\n", "Reseller code set to ACME successfully.", QString("ACME")},
        {"", "That is not a valid reseller code. Please try again.", QString("ACME")},
        {"acme", "That is not a valid reseller code. Please try again.", QString("ACME")},
    };
    for (const auto& c : cases) {
        // Names the typed code in the report of any check that fails inside the loop.
        SCOPED_TRACE(c.typed);
        screen->longPressed();
        screen->longPressed();  // a second press while the read runs starts nothing
        ASSERT_TRUE(awaitAlert());
        ASSERT_EQ(alert()->alertTitle(), "Enter reseller code");
        alert()->textFields().value(0)->setText(c.typed);
        alert()->trigger(0);
        // The entry alert goes away and the answer comes as another alert, with a moment between
        // them when there may be none. The condition therefore asks for an alert and for a title
        // other than the entry's.
        ASSERT_TRUE(advanceUntil([&] { return alert() && alert()->alertTitle() != "Enter reseller code"; }));
        EXPECT_EQ(alert()->alertTitle(), c.result);
        dismissAlert();
        EXPECT_EQ(platform::Defaults::standard().string(SignInViewController::signupSourceKey), c.stored);
    }
}

TEST_F(SignInScreen, UsageTextLinksTermsAndPrivacyAndShowsTheVersion) {
    screen->view();
    const QString text = screen->bottomTextView()->text();
    EXPECT_TRUE(text.contains("href=\"https://tolva.events/terms\">Terms and Conditions</a>"));
    EXPECT_TRUE(text.contains("href=\"https://tolva.events/privacy\">Privacy Policy</a>"));
    // The label's text is HTML, so the version is looked for in its escaped form; a version with a
    // character such as "&" would not be found as plain text.
    EXPECT_TRUE(text.contains(appVersionDescription().toHtmlEscaped()));
}

// A service reached over HTTPS for the first time: its fingerprint is shown,
// as an SSH host key is. Set up again with another certificate at the same
// address: refused, with an alert naming both fingerprints.
TEST_F(SignInScreen, TheServiceCertificateIsShownOnFirstUseAndAChangedOneIsRefusedWithAnAlert) {
    // Holds both certificates, the event store and the pin file, and removes them at the end. As
    // it starts out empty, the client has no pin and the first request is a first use.
    QTemporaryDir dir;
    // Two separate folders, so that each call makes a certificate of its own and the fingerprints
    // differ.
    const auto first = platform::cloud::ServiceCertificate::loadOrMake(dir.filePath("first"));
    const auto second = platform::cloud::ServiceCertificate::loadOrMake(dir.filePath("second"));
    ASSERT_TRUE(first && second);
    BackendService::Options options;
    options.eventProjectID = "certificate-alert-events";
    options.store = platform::cloud::Store::open(dir.filePath("events.sqlite"));
    options.tlsCertificatePem = first->certificatePem;
    options.tlsKeyPem = first->keyPem;
    auto remote = std::make_unique<BackendService>(options);
    ASSERT_TRUE(remote->start());
    const QString address = remote->baseAddress();
    platform::cloud::ServiceClient kiosk({address, dir.filePath("service.pin"), 10});
    // An unknown certificate does not stop the first request: it gets its answer, and the alert
    // comes as information beside it.
    EXPECT_EQ(kiosk.request("GET", "/online.txt", {}, {}).status, 200);
    const auto* shown = awaitAlert();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->message().contains(first->fingerprint));
    EXPECT_TRUE(shown->message().contains(address));
    dismissAlert();

    // The port is read while the first service still exists, and that service is destroyed before
    // the second one starts, which could not bind the port otherwise. The same port keeps the
    // address the same, so the client sees a changed certificate and not a new service.
    options.port = remote->port();
    remote.reset();
    options.tlsCertificatePem = second->certificatePem;
    options.tlsKeyPem = second->keyPem;
    remote = std::make_unique<BackendService>(options);
    ASSERT_TRUE(remote->start());
    const auto refused = kiosk.request("GET", "/online.txt", {}, {});
    ASSERT_TRUE(refused.error);
    const auto* changed = awaitAlert();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->message(), platform::cloud::ServiceClient::changedCertificateMessage(first->fingerprint, second->fingerprint));
    dismissAlert();
    // Told once: the next refused request adds no alert.
    EXPECT_TRUE(kiosk.request("GET", "/online.txt", {}, {}).error);
    // Runs what is still waiting on the main queue, so that an alert on its way would have shown
    // before the check that there is none.
    EXPECT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(alert());
}

// The e-mail page's field and its Next button stay above the on-screen
// keyboard while it shows (sizes of a pad and a laptop screen), and come back
// to the middle when it hides; the controls have dark text on white.
TEST_F(SignInScreen, TheEmailPageStaysAboveTheKeyboardAndIsReadable) {
    screen->providerButton()->click();
    QPushButton* next = nullptr;
    // The button is found by its text. The check below tests the text again as well as the
    // pointer.
    for (QPushButton* b : screen->view()->findChildren<QPushButton*>())
        if (b->text() == "Next") next = b;
    ASSERT_TRUE(next && next->text() == "Next");
    // The lower edge is mapped into the window's coordinates, the ones the keyboard's rectangle
    // uses. Positions relative to the widgets' own parents could not be compared with it.
    const auto bottomOf = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, w->height())).y(); };
    for (const QSize size : {QSize(834, 1112), QSize(1366, 768)}) {
        window.resize(size);
        QCoreApplication::processEvents();
        // Taken after the resize has been processed, so it is the place at rest for this window
        // size and the one to which the button must return.
        const int restingBottom = bottomOf(next);
        // A keyboard 400 high along the lower edge: its top is at 712 in the 1112 high window and
        // at 368 in the 768 high one, where the page has far less room.
        const QRect keyboard(0, size.height() - 400, size.width(), 400);
        platform::ui::postKeyboardWillShow(keyboard);
        EXPECT_TRUE(testsupport::spinUntil([&] { return bottomOf(next) <= keyboard.top(); }))
            << size.width() << "x" << size.height() << ": Next ends at " << bottomOf(next) << ", keyboard at " << keyboard.top();
        EXPECT_LT(bottomOf(screen->emailField()), keyboard.top());
        platform::ui::postKeyboardWillHide();
        EXPECT_TRUE(testsupport::spinUntil([&] { return bottomOf(next) == restingBottom; }));
    }
    // Wide letters with upright strokes fill the left part of the field, so that the row of pixels
    // through its middle crosses many of them.
    screen->emailField()->setText("MMMMMMMM");
    const QImage shot = screen->emailField()->grab().toImage();
    // Twelve pixels from the right edge, halfway down, lies beyond the typed text and shows the
    // field's background.
    EXPECT_EQ(shot.pixelColor(shot.width() - 12, shot.height() / 2), QColor(Qt::white));
    int dark = 0;
    // Walks the middle row of the left half and adds one for each pixel with a lightness below 100
    // out of 255. More than ten are asked for, so a stray dark pixel is not taken for text.
    for (int x = 0; x < shot.width() / 2; ++x) dark += shot.pixelColor(x, shot.height() / 2).lightness() < 100;
    EXPECT_GT(dark, 10) << "the typed text is not dark on the field";
}

// The on-screen keyboard takes its shift state from the field's hints: an
// e-mail address starts in lower case.
TEST_F(SignInScreen, TheEmailFieldAsksTheKeyboardForAnAddressInLowerCase) {
    const Qt::InputMethodHints hints = screen->emailField()->inputMethodHints();
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoAutoUppercase));
    EXPECT_TRUE(hints.testFlag(Qt::ImhEmailCharactersOnly));
}
