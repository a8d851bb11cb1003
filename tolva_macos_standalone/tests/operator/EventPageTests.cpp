// The tool buttons and the event page of the event settings, offscreen over
// the embedded store.
#include "capture/CameraObserver.h"
#include "capture/CameraSelection.h"
#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "operator/EventSettingsEventViewController.h"
#include "session/ExitPasscode.h"
#include "operator/ToolButton.h"
#include "platform/cloud/CloudApp.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/UIClosureSlider.h"

#include <QLabel>
#include <QLineEdit>

using namespace tolva;
using Tool = ToolButton::Tool;
using Style = ToolButton::Style;

namespace {

// The id is repeated in the name, so a button made for one template reads "Template A" and shows
// which template it took.
Template named(const QString& id) {
    Template t;
    t.id = id;
    t.name = "Template " + id;
    return t;
}

// Fixture for the tool button tests. It caches a single event, ev1 in gallery g1, so a tool asking
// for any other event id finds nothing. Tests that need gallery flags cache g1 themselves.
class ToolTest : public OffscreenScreenTest {
protected:
    void SetUp() override {
        OffscreenScreenTest::SetUp();
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.galleryId = "g1";
        Event::setCache({{"ev1", e}});
    }
    void TearDown() override {
        // The camera source and the light count are static hooks, and a test may install lambdas
        // that capture its own locals by reference. Both are emptied here so that no later test
        // calls into a finished one.
        CameraSelection::setTarnwellCameraSource({});
        ToolButton::connectedLightCount = {};
        OffscreenScreenTest::TearDown();
    }
    // Turns each button into one string, "top / bottom [pill]", leaving out the top or pill part
    // when that label is null: a horizontal button gives "Template / None [Pick]", a vertical one
    // "None [Pick]". It also deletes the buttons, so a list may be passed only once and its
    // pointers are dead afterwards. Several tests call it just for that clean-up.
    static QStringList texts(const std::vector<ToolButton*>& buttons) {
        QStringList out;
        for (ToolButton* b : buttons) {
            out << (b->topLabel ? b->topLabel->text() + " / " : QString()) + (b->bottomLabel ? b->bottomLabel->text() : QString()) +
                       (b->pillLabel ? " [" + b->pillLabel->text() + "]" : QString());
            delete b;
        }
        return out;
    }
    // Builds buttons that present on root, which is not a card container. For templates,
    // std::nullopt and an empty vector differ: without a list there is no template button at all,
    // while an empty list gives one that reads "None [Pick]".
    std::vector<ToolButton*> make(const std::vector<Tool>& tools, Style style, std::optional<std::vector<Template>> templates = std::nullopt,
                                  std::optional<AttractScreen> attract = std::nullopt, std::optional<StickerSet> stickers = std::nullopt) {
        return ToolButton::makeToolButtons(tools, style, &root, std::nullopt, 8, templates, attract, stickers, false);
    }
};

}  // namespace

TEST_F(ToolTest, ButtonsComeInTheFixedOrderWithTheirTexts) {
    CameraSelection::setTarnwellCameraSource([] {
        TarnwellCameraFacts f;
        f.connected = true;
        f.connectionDate = QDateTime::currentDateTimeUtc();
        f.friendlyDisplayName = "Camera X";
        return std::optional(f);
    });
    StickerSet stickers;
    stickers.name = "Hats";
    stickers.storagePaths = {"a", "b", "c"};
    AttractScreen attract;
    attract.name = "Welcome";
    // The tools are asked for in exactly the reverse of the expected order, so the result can't
    // simply echo the request. The camera and light test asks for camera before bluetooth and gets
    // them in that order, which shows the list isn't merely reversed either.
    const std::vector<Tool> all{Tool::stickerSet("ev1"), Tool::attract("ev1"), Tool::templateTool("ev1"), Tool::filters("ev1"),
                                Tool::bluetooth(), Tool::language(), Tool::audio(), Tool::camera()};
    // In the horizontal style the sticker button adds the number of storage paths to the set's
    // name, three paths giving "Hats (3)". The vertical style below shows the name alone.
    EXPECT_EQ(texts(make(all, Style::horizontal, std::vector<Template>{named("A")}, attract, stickers)),
              (QStringList{"Camera / Camera X", "Audio tracks / ", "Language / ", "LED / ", "Filters / Guest chooses, Glam filter off",
                           "Template / Template A", "Attract Screen / Welcome", "Sticker Set / Hats (3)"}));
    // With nothing chosen each tool has its own fallback: "None [Pick]" for an empty template
    // list, "Built-in default" for the attract screen and "None" for stickers.
    EXPECT_EQ(texts(make(all, Style::vertical, std::vector<Template>{}, std::nullopt, std::nullopt)),
              (QStringList{"Camera X", "Audio tracks", "Language", "LED", "Filters", "None [Pick]", "Built-in default", "None"}));
    EXPECT_EQ(texts(make({Tool::language(), Tool::camera()}, Style::vertical)), (QStringList{"Camera X", "Language"}));
    EXPECT_EQ(texts(make({Tool::stickerSet("ev1")}, Style::vertical, std::nullopt, std::nullopt, stickers)), QStringList{"Hats"});
    EXPECT_TRUE(make({}, Style::horizontal).empty());
    // No template list, no cached event: no button.
    EXPECT_TRUE(make({Tool::templateTool("ev1"), Tool::filters("nope"), Tool::attract("nope")}, Style::horizontal).empty());
}

TEST_F(ToolTest, TemplateCountsFilterSummaryAndForcedAttract) {
    const std::vector<Template> four{named("A"), named("B"), named("C"), named("D")};
    // One template is shown by name, as in the test above, several by their count, and none as a
    // prompt to pick.
    EXPECT_EQ(texts(make({Tool::templateTool("ev1")}, Style::horizontal, four)), QStringList{"Template / 4 templates selected"});
    EXPECT_EQ(texts(make({Tool::templateTool("ev1")}, Style::horizontal, std::vector<Template>{})), QStringList{"Template / None [Pick]"});

    // An unset look leaves the choice to the guest, "none" means no filter, and another value
    // counts as an applied filter. The button is grey only when the look is "none" and the glam
    // filter is unset too; either one being active keeps it normal.
    const struct {
        std::optional<QString> look;
        std::optional<qint64> glam;
        QString summary;
        bool grey;
    } looks[] = {
        {std::nullopt, 2, "Guest chooses, Glam filter on", false},
        {QString("none"), std::nullopt, "No filter, Glam filter off", true},
        {QString("none"), 3, "No filter, Glam filter on", false},
        {QString("filter1"), std::nullopt, "Filter applied, Glam filter off", false},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.summary.toStdString());
        // The cached event is changed in place before the buttons are made, because the summary is
        // taken from the cache and not from an argument.
        Event::cache()["ev1"].settings.imageFilterType = l.look;
        Event::cache()["ev1"].settings._glamFilter = l.glam;
        auto buttons = make({Tool::filters("ev1")}, Style::horizontal);
        ASSERT_EQ(buttons.size(), 1u);
        EXPECT_EQ(buttons[0]->contents.disabledAppearance, l.grey);
        EXPECT_EQ(buttons[0]->bottomLabel->text(), l.summary);
        texts(buttons);
    }

    // The event points to g1 through its galleryId, so a flag on the gallery alone removes the
    // attract button, even though ev1 is cached.
    Gallery g;
    g.id = "g1";
    g.privilegeFlags = {"forced-attract-A9"};
    Gallery::setCache({{"g1", g}});
    EXPECT_TRUE(make({Tool::attract("ev1")}, Style::horizontal).empty());
}

TEST_F(ToolTest, CameraAndLightButtonsFollowTheirNotices) {
    // Captured by reference in the source below, so assigning a new shutter time changes what the
    // next read returns. The button is expected to catch up only after a notice. The warning icon
    // is hidden at 1/125 s, shown at 1/30 s and hidden again at 1/250 s.
    std::optional<double> shutter = 1.0 / 125;
    CameraSelection::setTarnwellCameraSource([&] {
        TarnwellCameraFacts f;
        f.connected = true;
        f.connectionDate = QDateTime::currentDateTimeUtc();
        f.shutterSeconds = shutter;
        return std::optional(f);
    });
    int lights = 0;
    ToolButton::connectedLightCount = [&] { return lights; };
    auto buttons = make({Tool::camera(), Tool::bluetooth()}, Style::horizontal);
    ASSERT_EQ(buttons.size(), 2u);
    ToolButton* camera = buttons[0];
    ToolButton* light = buttons[1];
    ASSERT_TRUE(camera->alertImageView);
    // isHidden() reads the icon's own state, so the check doesn't depend on the button being
    // visible on a window.
    EXPECT_TRUE(camera->alertImageView->isHidden());
    shutter = 1.0 / 30;
    platform::NotificationCenter::defaultCenter().post(CameraObserver::exposureDurationChanged);
    // Runs the event loop once, so an update that is queued by the notice has taken effect before
    // the icon is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(camera->alertImageView->isHidden());
    shutter = 1.0 / 250;
    platform::NotificationCenter::defaultCenter().post(CameraSelection::cameraChangedNotification);
    QCoreApplication::processEvents();
    EXPECT_TRUE(camera->alertImageView->isHidden());

    lights = 1;
    platform::NotificationCenter::defaultCenter().post(ToolButton::bluetoothChangedNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(light->bottomLabel->text(), "LED connected");
    texts(buttons);
}

TEST_F(ToolTest, TapsPushChoosersOnlyOnACardContainerAndPresentTheRest) {
    // The empty template list is needed to get a template button. The language button takes index
    // 0 although it was asked for second.
    auto plain = make({Tool::templateTool("ev1"), Tool::language()}, Style::horizontal, std::vector<Template>{});
    ASSERT_EQ(plain[1]->contents.tool.kind, Tool::Kind::templates);  // language comes first
    plain[1]->click();
    EXPECT_FALSE(root.presentedViewController());
    plain[0]->click();
    ASSERT_TRUE(root.presentedViewController());
    EXPECT_EQ(root.presentedViewController()->typeName(), "LanguageViewController");
    root.presentedViewController()->dismiss(false);
    texts(plain);

    // The same template tool again, this time made for a card container: the tap now pushes the
    // chooser as a card, where on root it did nothing.
    CardContainerViewController container(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    auto chooser = ToolButton::makeToolButtons({Tool::templateTool("ev1")}, Style::horizontal, &container, std::nullopt, 8,
                                               std::vector<Template>{}, std::nullopt, std::nullopt, false);
    chooser[0]->click();
    advance(0.5);
    ASSERT_TRUE(container.currentCard);
    EXPECT_EQ(container.currentCard->typeName(), "ChooserViewController");
    texts(chooser);
}

// The second argument is the slider's maximum, and a value at or above it reads as switched off:
// 600 of 600 gives "Don't timeout". The attract text stays in seconds up to and including 60 and
// then drops the remainder, so 599 gives "9 min". The idle text changes to minutes at 60 and keeps
// the seconds, so 599 gives "9 min 59 sec".
TEST(EventPageTexts, SliderValueTexts) {
    const struct {
        float value;
        QString attract;
        QString idle;
    } cases[] = {
        {15, "15 sec", "15 sec"},
        {59, "59 sec", "59 sec"},
        {60, "60 sec", "1 min 0 sec"},
        {61, "1 min", "1 min 1 sec"},
        {300, "5 min", "5 min 0 sec"},
        {599, "9 min", "9 min 59 sec"},
        {600, "10 min", "Don't timeout"},
        {3599, "59 min", "Don't timeout"},
        {3600, "Don't show", "Don't timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EventSettingsEventViewController::attractDelayText(c.value, 3600), c.attract);
        EXPECT_EQ(EventSettingsEventViewController::idleTimeoutText(c.value, 600), c.idle);
    }
    // One bullet (U+2022) stands for each character of the passcode.
    EXPECT_EQ(EventSettingsEventViewController::maskedPasscode("4711"), QString(4, QChar(0x2022)));
    EXPECT_EQ(EventSettingsEventViewController::maskedPasscode("7"), QString(QChar(0x2022)));
}

namespace {

// Fixture for the event page itself, pushed as a card on a container over root. Edits can be
// checked in three places: the cached event, the current device settings and, through stored(),
// the document in the store.
class EventPageTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        recordtest::useDefaultCloudApp("eventpage");
        Event::cache()["ev1"].tenantId = "t1";
        // An unset delay puts the attract slider at its maximum, which is where the slider test
        // starts.
        Event::cache()["ev1"].settings._attractScreenDelay = std::nullopt;
        Current::setDeviceSettings(DeviceSettings{});
        DeviceSettingsGlobal global;
        global.id = DeviceSettingsGlobal::documentId;
        Current::setDeviceSettingsGlobal(global);
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
        page = new EventSettingsEventViewController("ev1", container);
        container->pushCard(page);
        advance(0.5);
    }
    void TearDown() override {
        // The container was made over root, so it goes before the base fixture is torn down. The
        // QPointer is null if the container is already gone, and deleting null does nothing.
        delete container.data();
        ToolTest::TearDown();
    }
    // Rows are found by object name, which is the row's title. The result is null for an unknown
    // name, and the callers use it unchecked, so a renamed row must be renamed here as well.
    QWidget* row(const QString& name) const { return page->contentView->findChild<QWidget*>(name); }
    // The detail text is taken from the row's first word-wrapped label; a row without one gives an
    // empty string.
    QString detailOf(const QString& name) const {
        for (QLabel* l : row(name)->findChildren<QLabel*>())
            if (l->wordWrap()) return l->text();
        return {};
    }
    // Null when nothing is presented or when the presented controller isn't an alert, so asserting
    // on it covers both.
    platform::ui::AlertController* alert() const { return qobject_cast<platform::ui::AlertController*>(page->presentedViewController()); }
    // Reads ev1 back from the store instead of the cache. The answer arrives in a callback, so the
    // main loop is run until it has come; a missing document gives an empty map.
    QVariantMap stored() {
        std::optional<QVariantMap> data;
        bool done = false;
        Event::database()->collection("events-v1").document("ev1").getDocument([&](const auto& s, const auto&) {
            if (s && s->exists()) data = s->data();
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return data.value_or(QVariantMap{});
    }
    QPointer<CardContainerViewController> container;
    QPointer<EventSettingsEventViewController> page;
};

}  // namespace

TEST_F(EventPageTest, SlidersWriteTheCachedRecordsAndLeavingSavesThem) {
    auto* attract = page->contentView->findChild<UIClosureSlider*>("attractDelaySlider");
    ASSERT_TRUE(attract);
    EXPECT_EQ(attract->value(), 3600.f);  // unset
    attract->setSliderPosition(attract->sliderPosition() - 1);  // one 60 s step down
    EXPECT_LT(attract->value(), 3600.f);
    EXPECT_EQ(Event::cache()["ev1"].settings._attractScreenDelay, std::optional<double>(attract->value()));
    // The maximum is kept as an unset delay, not as the number 3600.
    attract->setSliderPosition(attract->sliderMaximum());
    EXPECT_FALSE(Event::cache()["ev1"].settings._attractScreenDelay);

    auto* idle = page->contentView->findChild<UIClosureSlider*>("idleSlider");
    ASSERT_TRUE(idle);
    // The idle delay goes to the device settings, not to the event, and 60.5 arrives there as a
    // whole 60.
    idle->setSliderPosition(60.5);
    EXPECT_EQ(Current::deviceSettings()->guestTimeoutDelay, std::optional<double>(60));

    auto* face = page->contentView->findChild<UIClosureSwitch*>("faceSwitch");
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->isOn());
    // The switch is the inverse of the stored flag: on while face ID isn't disabled, so turning it
    // off stores true.
    face->click();
    EXPECT_EQ(Current::deviceSettings()->faceIdDisabled, std::optional<bool>(true));

    // Leaving the page writes the edits.
    Event::cache()["ev1"].settings._attractScreenDelay = 90;
    container->popCard();
    advance(0.5);
    // The stored key has no leading underscore, unlike the member in the cached settings.
    EXPECT_EQ(stored().value("settings").toMap().value("attractScreenDelay").toDouble(), 90);
}

TEST_F(EventPageTest, CaptureMessagesAndThePasscode) {
    row("Capture message - line 1")->findChild<QPushButton*>()->click();
    ASSERT_TRUE(alert());
    // An emptied message is kept as a present but empty string, not as an unset one, and the row
    // shows it as "none".
    alert()->textFields().first()->setText("");
    alert()->trigger(0);
    advance(0.5);
    EXPECT_EQ(Event::cache()["ev1"].captureMessage, std::optional<QString>(""));
    EXPECT_EQ(detailOf("Capture message - line 1"), "none");

    row("Passcode to exit events")->findChild<QPushButton*>()->click();
    ASSERT_TRUE(alert());
    ASSERT_EQ(alert()->actions().size(), 2);  // no Clear before a passcode is set
    EXPECT_TRUE(alert()->textFields().first()->echoMode() != QLineEdit::Normal);
    alert()->textFields().first()->setText("4711");
    alert()->trigger(0);
    advance(0.5);
    EXPECT_EQ(detailOf("Passcode to exit events"), QString(4, QChar(0x2022)));
    EXPECT_TRUE(exitPasscodeMatches("4711"));
    EXPECT_FALSE(exitPasscodeMatches("4712"));
    // While a passcode is set, an empty entry must not match it.
    EXPECT_FALSE(exitPasscodeMatches(""));

    row("Passcode to exit events")->findChild<QPushButton*>()->click();
    ASSERT_TRUE(alert());
    // With a passcode set the alert gains a third action, and Clear sits at index 1, so code that
    // triggers actions by index has to allow for it.
    ASSERT_EQ(alert()->actions().size(), 3);
    EXPECT_EQ(alert()->actions()[1].title, "Clear");
    alert()->trigger(1);
    advance(0.5);
    EXPECT_EQ(detailOf("Passcode to exit events"), "touch here to set");
    EXPECT_FALSE(exitPasscodeMatches("4711"));
}

TEST_F(EventPageTest, AForcingGalleryHidesTheDelayAndAMissingEventDismisses) {
    Gallery g;
    g.id = "g1";
    g.privilegeFlags = {"forced-attract-A9"};
    Gallery::setCache({{"g1", g}});
    // The page was built before the gallery was cached, so only a reload can pick up the flag and
    // leave out the delay slider.
    page->reloadContent();
    EXPECT_FALSE(page->contentView->findChild<UIClosureSlider*>("attractDelaySlider"));
    Event::setCache({});
    page->reloadContent();
    advance(0.5);
    // The container is checked and not the page, which may be deleted once its card has been
    // dismissed.
    EXPECT_FALSE(container->currentCard);
}
