// The guest text editor offscreen against the embedded store: the
// introduction, rows showing overrides, edits kept only with the key's
// placeholders, the reset alert, the keyboard inset and the record written
// when the screen goes.
#include "session/LocalizedStrings.h"
#include "model/DeviceSettingsOwner.h"
#include "operator/GuestTextLanguageCell.h"
#include "operator/GuestTextLanguageViewController.h"
#include "platform/cloud/Database.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
#include "session/Current.h"
#include "tests/model/ModelStoreSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/PlaceholderViewController.h"

#include <QApplication>

using namespace tolva;
using namespace modeltest;

namespace {

// This key holds exactly one %@, so the edit cases below can break the rule both ways: "Status"
// has none and "%@ and %@" has two, and both are refused.
const QString placeholderKey = "Current state: %@";

// Every test starts with a window, a plain host controller in it and the editor presented on the
// host without animation. screen is a QPointer, so a test sees that the editor has been destroyed
// when the pointer turns null.
class GuestTextTest : public OffscreenUiTest {
protected:
    // The ids and settings go in before the editor is built, because its rows are expected to show
    // the overrides from the start. The user id u1 also appears in the document path that stored()
    // reads, so the two must change together.
    void SetUp() override {
        OffscreenUiTest::SetUp();
        DeviceSettingsOwner::setUserId("u1");
        DeviceSettingsOwner::setDeviceId("d1");
        Current::setUserAccount(QVariantMap{{"uid", "u1"}});
        DeviceSettingsGlobal global;
        // "Close" has a real override, while "Choose" maps to itself, which counts as no override.
        // The row test relies on having one of each.
        global.strings = {{"Close", "Shut"}, {"Choose", "Choose"}};
        Current::setDeviceSettingsGlobal(global);
        host = new PlaceholderViewController("Dashboard", "DashboardViewController");
        window.resize(1024, 768);
        window.setRootViewController(host);
        window.show();
        // Qt gives keyboard focus only to widgets in the active window. Without this the
        // hasFocus() checks would fail even for a refused text.
        QApplication::setActiveWindow(&window);
        screen = new LanguageViewController;
        host->present(screen, false);
        drainMain();
    }
    // Returns null for a key without a row. The tests use the result at once, so a key passed here
    // has to be one the editor lists.
    LanguageCell* cell(const QString& key) const {
        for (LanguageCell* c : screen->cells())
            if (c->string == key) return c;
        return nullptr;
    }
    // Types into a row's field and confirms with the return key.
    void enter(const QString& key, const QString& text) {
        LanguageCell* row = cell(key);
        row->textfield->setFocus();
        // The focus event has to reach the field before its text changes, since focus is what
        // opens the edit: the closing test finds the row dirty after this step alone.
        QCoreApplication::processEvents();
        row->textfield->setText(text);
        row->textFieldShouldReturn();
    }
    static std::optional<QVariantMap> stored() {
        // The outer optional says whether the store has answered, the inner one whether the
        // document exists. Without the two levels, a missing record would look like an answer
        // still on its way.
        std::optional<std::optional<QVariantMap>> out;
        platform::cloud::Database::database()
            ->document("users-v1/u1/devices/global/settings/DeviceSettingsGlobalRoot")
            .getDocument([&](const auto& snapshot, const auto&) {
                out = snapshot && snapshot->exists() ? std::optional<QVariantMap>(snapshot->data()) : std::nullopt;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return out.has_value(); }));
        // With no answer the expectation above has already failed, and the caller then sees the
        // same result as for a missing document.
        return out.value_or(std::nullopt);
    }
    void settle() {
        // Twenty steps of 0.05 add up to 1. Small steps let work begun in one step, such as a
        // dismissal, go on in a later one.
        for (int i = 0; i < 20; ++i) advance(0.05);
    }

    platform::ui::Window window;
    QPointer<platform::ui::ViewController> host;
    QPointer<LanguageViewController> screen;
};

TEST(GuestTextIntroduction, TheEnglishNoteOnlyWhenNeitherLanguageIsEnglish) {
    const QString body =
        "Customize what your guests see by changing the text. Changes will apply to all of your iPhones and iPads. "
        "Important: wherever you see characters starting with % such as %@ or %d, your customization must include these too.";
    const QString note = "To use English please change your device language to English in the Settings App.\n\n";
    // One English language on either side is enough to drop the note: device "en" with app "fr"
    // gives the body alone. An unknown device language counts as not English, so {nullopt, "fr"}
    // gets the note.
    struct Case {
        std::optional<QString> device;
        QString app;
        bool withNote;
    } cases[] = {{"fr", "fr", true}, {std::nullopt, "fr", true}, {"en", "fr", false}, {"fr", "en", false}, {"en", "en", false}};
    for (const Case& c : cases)
        EXPECT_EQ(LanguageViewController::introductoryText(c.device, c.app), (c.withNote ? note : QString()) + body)
            << c.device.value_or("none").toStdString() << " " << c.app.toStdString();
}

TEST_F(GuestTextTest, RowsShowOverridesThatDifferFromKeyAndText) {
    EXPECT_EQ(screen->numberOfRows(), screen->cells().size());
    EXPECT_EQ(cell("Close")->textfield->text(), "Shut");
    // An entry equal to the key shows the program's text.
    EXPECT_EQ(cell("Choose")->textfield->text(), defaultLocalizedString("Choose"));
    EXPECT_EQ(cell("Error")->textfield->text(), defaultLocalizedString("Error"));
    EXPECT_EQ(cell("Error")->textfield->placeholderText(), defaultLocalizedString("Error"));
    EXPECT_TRUE(screen->modalInPresentation);
    EXPECT_EQ(screen->presentationStyle(), platform::ui::PresentationStyle::fullScreen);
}

TEST_F(GuestTextTest, EditsNeedTheKeysPlaceholders) {
    struct Case {
        QString text;
        bool accepted;
    } cases[] = {
        {"Status: %@.", true}, {"Status: %@!", true}, {"Status: %@?", true}, {"%@ now", true},
        {"Status", false},     {"", false},           {"%@ and %@", false},
    };
    for (const Case& c : cases) {
        enter(placeholderKey, c.text);
        LanguageCell* row = cell(placeholderKey);
        // A refusal goes back to the program's text, not to the last accepted one: "Status"
        // follows the accepted "%@ now", yet the default is expected. The next line shows that
        // this default is also stored under the key.
        const QString expected = c.accepted ? c.text : defaultLocalizedString(placeholderKey);
        EXPECT_EQ(row->textfield->text(), expected) << c.text.toStdString();
        EXPECT_EQ(Current::deviceSettingsGlobal()->strings.value(placeholderKey), expected) << c.text.toStdString();
        EXPECT_FALSE(row->isDirty);
        // A refused text keeps the focus for another try.
        EXPECT_EQ(row->textfield->hasFocus(), !c.accepted) << c.text.toStdString();
    }
    // Guests see an accepted text at once, and the program's text otherwise.
    enter(placeholderKey, "Now: %@");
    EXPECT_EQ(localizedString(placeholderKey), "Now: %@");
    // An empty text has no %@, so it is refused like any other and takes the accepted "Now: %@"
    // away with it.
    enter(placeholderKey, "");
    EXPECT_EQ(localizedString(placeholderKey), defaultLocalizedString(placeholderKey));
}

TEST_F(GuestTextTest, ClosingStoresTheEditInProgressAndWritesTheRecord) {
    LanguageCell* row = cell("Close");
    row->textfield->setFocus();
    QCoreApplication::processEvents();
    // Focus alone marks the row as dirty. The new text is then never confirmed with return, so
    // only finishAndDismiss() can carry "Bye" into the settings.
    EXPECT_TRUE(row->isDirty);
    row->textfield->setText("Bye");
    screen->finishAndDismiss();
    settle();
    EXPECT_FALSE(screen);
    EXPECT_EQ(Current::deviceSettingsGlobal()->strings.value("Close"), "Bye");
    // The settings in memory change before the stored record is known to have, so the document is
    // read again and again until the new text arrives.
    ASSERT_TRUE(testsupport::spinUntil([] {
        const auto doc = stored();
        return doc && doc->value("strings").toMap().value("Close") == "Bye";
    }));
}

TEST_F(GuestTextTest, ResetAsksFirstAndEmptiesEveryOverride) {
    screen->resetButtonPressed();
    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Are you sure?");
    EXPECT_EQ(alert->message(), "This will reset all values to their defaults for all of your iPads and iPhones. There is no undo.");
    ASSERT_EQ(alert->actions().size(), 2);
    EXPECT_EQ(alert->actions()[0].style, platform::ui::AlertController::ActionStyle::destructive);
    alert->trigger(1);  // Cancel
    settle();
    // Cancelling has to leave both the editor and its overrides alone, and the second half of the
    // test needs this same screen to ask again.
    ASSERT_TRUE(screen);
    EXPECT_EQ(Current::deviceSettingsGlobal()->strings.value("Close"), "Shut");

    screen->resetButtonPressed();
    // The second press builds its own alert, so the pointer is fetched anew; the cancelled alert
    // must not be used after settle().
    alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    alert->trigger(0);  // Reset
    settle();
    EXPECT_FALSE(screen);
    EXPECT_TRUE(Current::deviceSettingsGlobal()->strings.isEmpty());
    EXPECT_EQ(localizedString("Close"), defaultLocalizedString("Close"));
    ASSERT_TRUE(testsupport::spinUntil([] {
        const auto doc = stored();
        // A missing "strings" field also reads as an empty map, so the record may hold an empty
        // map or no such field, but the document itself must exist.
        return doc && doc->value("strings").toMap().isEmpty();
    }));
}

TEST_F(GuestTextTest, TheKeyboardMovesTheLastRowsAboveIt) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::ui::keyboardWillShowNotification, nullptr,
                {{"UIKeyboardFrameBeginUserInfoKey", QRect(0, 500, 1024, 300)}});
    // The bottom inset is the keyboard's height of 300 plus 60. The other three sides stay at
    // zero.
    EXPECT_EQ(screen->contentInsets(), QMargins(0, 0, 0, 360));
    center.post(platform::ui::keyboardWillShowNotification, nullptr, {{"UIKeyboardFrameBeginUserInfoKey", "no rectangle"}});
    // A frame that is not a rectangle is ignored and the earlier inset stays; it does not fall
    // back to zero.
    EXPECT_EQ(screen->contentInsets(), QMargins(0, 0, 0, 360));
    center.post(platform::ui::keyboardWillHideNotification);
    EXPECT_EQ(screen->contentInsets(), QMargins());
}

TEST_F(GuestTextTest, WithoutLoadedSettingsEditsAreDropped) {
    // The settings go away while the editor is open. An edit must then not create a new settings
    // record, and "Close" shows the program's text although it was overridden a moment before.
    Current::setDeviceSettingsGlobal(std::nullopt);
    enter(placeholderKey, "Status: %@");
    EXPECT_FALSE(Current::deviceSettingsGlobal());
    EXPECT_EQ(LanguageCell::shownText("Close"), defaultLocalizedString("Close"));
}

}  // namespace
