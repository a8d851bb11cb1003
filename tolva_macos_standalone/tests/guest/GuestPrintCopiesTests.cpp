// The print-copies card: copies, step and limit by template, printer,
// producer and context; the controls shown; closing once. On ippeveprinter
// (the binary moves into its own network namespace before main; without one
// those tests are skipped): Print sends the number of sheets, the print
// action pushes the card, and the actions screen holds its spinner until
// the automatic print has been answered.

#include "GuestRootTestSupport.h"
#include "guest/GuestPrint.h"
#include "tests/printing/PrintingTestSupport.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "model/DeviceSettings.h"
#include "platform/ui/ViewController.h"
#include "testsupport/printing/IppEvePrinter.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

#include <QLabel>
#include <QLineEdit>

using namespace printingtest;
using testsupport::IppEvePrinter;
using Card = GuestExperiencePrintCopiesCardViewController;

namespace {

// A session picked from the gallery's photos.
class PickedFixture : public FixtureProducer {
public:
    using FixtureProducer::FixtureProducer;
    // Changes only the kind; the table below pairs it with collage_ to show that a doubled
    // template counts by twos for a picked collage, but by ones for a picked item that is no
    // collage.
    SessionKind sessionKind() const override { return SessionKind::pickedSession; }
};

// Set during static initialisation, so the move is done before any fixture runs; the printer
// fixture below reads the result to decide whether to start a printer or skip.
const bool privateNetwork = IppEvePrinter::enterPrivateNetwork();

// Each test loads an event, usually a printer, then pushes a card over the container and reads its
// public counters and controls. Settings must be in place before the push, because the card's
// starting values are checked straight afterwards.
class PrintCopiesTest : public ScreenFixture<PrintingTest> {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::bottom(445), nullptr,
                                                    true, true);
    }
    // The container goes first, while the root it was built on still exists. Deferred deletes are
    // sent by hand because processEvents alone does not deliver them, and the base fixture is torn
    // down last.
    void TearDown() override {
        delete container;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        guestroottest::finishClockWork();
        ScreenFixture::TearDown();
    }
    // The device settings with one printer serving "t", doubled or not.
    void loadPrinter(bool doubled, qint64 maxCopies = 4, QUrl url = QUrl("ipp://127.0.0.9:1/ipp/print")) {
        // The default URL suits tests that only inspect the card; tests that really print pass the
        // running printer's URL. The id "t" has to match the template id used by the events and
        // producers.
        printer = record("Booth", url, true, {"t"});
        printer->templatePrintOptions["t"].shortestSideDoubled = doubled;
        loadSettings({printer}, true, maxCopies);
    }
    // Makes a card whose close block bumps closes, then moves the clock on before handing it back.
    // Tests stop using the returned pointer once they have closed the card and advanced.
    Card* pushCard(std::shared_ptr<FixtureProducer> producer, bool guestContext) {
        auto* card = new Card(container, guestContext, producer, [this] { ++closes; });
        container->pushCard(card);
        advance(1);
        return card;
    }

    // A QPointer, because one test deletes the container itself; TearDown then deletes null, which
    // does nothing.
    QPointer<CardContainerViewController> container;
    std::shared_ptr<AirprintPrinter> printer;
    int closes = 0;
};

}  // namespace

TEST_F(PrintCopiesTest, CopiesStepAndLimitFollowTemplatePrinterProducerAndContext) {
    struct Row {
        const char* name;
        std::optional<bool> doubled;  // none: no device settings
        qint64 maxCopies;
        bool picked, collage;
        bool guestContext;
        qint64 printedBefore;
        int copies, step;
        bool minusEnabled, plusEnabled;
    };
    // With a doubled template the count starts at 2 and moves by 2, so minus is off (2 - 2 = 0)
    // and plus is on (4 is within 8). In guest context earlier prints use up the limit: 3 printed
    // + 1 chosen = 4 of 4 turns plus off, while 2 + 1 = 3 leaves room. Outside guest context 9
    // printed against a limit of 4 still leaves plus on.
    const std::vector<Row> rows{
        {"doubled template", true, 8, false, true, true, 0, 2, 2, false, true},
        {"doubled, picked collage", true, 8, true, true, false, 0, 2, 2, false, true},
        {"doubled, picked item that is no collage", true, 8, true, false, true, 0, 1, 1, false, true},
        {"plain template", false, 4, false, true, true, 0, 1, 1, false, true},
        {"guest one below the limit", false, 4, false, true, true, 3, 1, 1, false, false},
        {"no settings: limit 4", std::nullopt, 0, false, true, true, 3, 1, 1, false, false},
        {"no settings, room for more", std::nullopt, 0, false, true, true, 2, 1, 1, false, true},
        {"operator past the limit", false, 4, false, true, false, 9, 1, 1, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loadEvent("ev1", {makeTemplate("t", "Strip")});
        // Tests whether a value is present, not whether it is true: a plain template (false) still
        // loads a printer. The other branch clears the settings, which an earlier row has left
        // current.
        if (row.doubled)
            loadPrinter(*row.doubled, row.maxCopies);
        else
            Current::setDeviceSettings(std::nullopt);
        std::shared_ptr<FixtureProducer> producer = row.picked ? std::make_shared<PickedFixture>(makeTemplate("t", "Strip"))
                                                               : std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
        producer->collage_ = row.collage;
        // Set before the card is made, so that its first button states already take the earlier
        // prints into account.
        producer->printCount_ = row.printedBefore;
        Card* card = pushCard(producer, row.guestContext);
        EXPECT_EQ(card->printCopies, row.copies);
        EXPECT_EQ(card->printCopiesStep, row.step);
        // Fatal on purpose, since the lines below dereference all four pointers.
        ASSERT_TRUE(card->copiesField() && card->minusButton() && card->plusButton() && card->printButton());
        EXPECT_EQ(card->copiesField()->text(), QString::number(row.copies));
        // Without focus the field takes no typing, so it only shows the number that the buttons
        // set.
        EXPECT_EQ(card->copiesField()->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(card->minusButton()->isEnabled(), row.minusEnabled);
        EXPECT_EQ(card->plusButton()->isEnabled(), row.plusEnabled);
        // Closes the card and lets the clock run, so the next row does not push on top of this
        // one.
        card->closeCard();
        advance(1);
    }
}

TEST_F(PrintCopiesTest, PlusAndMinusMoveByTheStepWithinTheLimit) {
    loadEvent("ev1", {makeTemplate("t", "Strip")});
    loadPrinter(true, 6);
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    Card* card = pushCard(producer, true);
    struct Step {
        const char* press;
        int copies;
        bool minus, plus;
    };
    // Starting from 2 with a limit of 6: 4, then 6, where plus goes off because 8 would exceed the
    // limit; back to 4, then 2, where minus goes off. The last press lands on a disabled button,
    // which Qt's click() ignores, so the count stays at 2.
    const std::vector<Step> steps{
        {"+", 4, true, true}, {"+", 6, true, false}, {"-", 4, true, true}, {"-", 2, false, true}, {"-", 2, false, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.press) + " to " + std::to_string(s.copies));
        (QString(s.press) == "+" ? card->plusButton() : card->minusButton())->click();
        // Never below one step, even when asked past a disabled minus.
        if (QString(s.press) == "-" && s.copies == 2) card->decrementCopies();
        EXPECT_EQ(card->printCopies, s.copies);
        EXPECT_EQ(card->copiesField()->text(), QString::number(s.copies));
        EXPECT_EQ(card->minusButton()->isEnabled(), s.minus);
        EXPECT_EQ(card->plusButton()->isEnabled(), s.plus);
    }
}

TEST_F(PrintCopiesTest, TitleIconAndControlsByIdiomEventAndMedia) {
    struct Row {
        const char* name;
        platform::ui::Idiom idiom;
        bool event, printable;
        bool icon, controls;
    };
    // The icon follows the idiom: it is there on the pad even without an event, and absent on the
    // phone. The print controls need both a current event and printable media, so either one
    // missing removes them.
    const std::vector<Row> rows{
        {"pad", platform::ui::Idiom::pad, true, true, true, true},
        {"phone", platform::ui::Idiom::phone, true, true, false, true},
        {"no event", platform::ui::Idiom::pad, false, true, true, false},
        {"video media", platform::ui::Idiom::phone, true, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Overridden before the card is built, since the title position and the icon both depend
        // on it.
        platform::ui::ScreenMetrics::overrideIdiom(row.idiom);
        if (row.event)
            loadEvent("ev1", {makeTemplate("t", "Strip")});
        else
            Current::setEventId(std::nullopt);
        auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
        producer->printable_ = row.printable;
        Card* card = pushCard(producer, true);
        ASSERT_TRUE(card->titleLabel());
        EXPECT_EQ(card->titleLabel()->text(), "How many prints?");
        EXPECT_EQ(card->titleLabel()->geometry().topLeft(),
                  QPoint(row.idiom == platform::ui::Idiom::pad ? 80 : 40, 40));
        EXPECT_EQ(card->iconView() != nullptr, row.icon);
        if (card->iconView()) {
            EXPECT_EQ(card->iconView()->size(), QSize(56, 48));
            // QRect::right() is the last column inside the title, so a title ending at column 299
            // needs the icon to start at 319 or later.
            EXPECT_LE(card->titleLabel()->geometry().right() + 20, card->iconView()->geometry().left());
            // An opaque light tint of the third brand colour.
            const QImage icon = card->iconView()->pixmap().toImage();
            // The scan ends at the first pixel that is fully opaque and lighter than 150 of 255; a
            // blank, translucent or dark icon never sets the flag.
            bool opaqueLight = false;
            for (int y = 0; y < icon.height() && !opaqueLight; ++y)
                for (int x = 0; x < icon.width() && !opaqueLight; ++x)
                    opaqueLight = qAlpha(icon.pixel(x, y)) == 255 && QColor(icon.pixel(x, y)).lightness() > 150;
            EXPECT_TRUE(opaqueLight);
        }
        EXPECT_EQ(card->printButton() != nullptr, row.controls);
        EXPECT_EQ(card->copiesField() != nullptr, row.controls);
        // Required in every row, including those without print controls, so the card can always be
        // dismissed.
        ASSERT_TRUE(card->closeButton());
        card->closeButton()->button()->click();
        advance(1);
    }
}

TEST_F(PrintCopiesTest, ClosingPopsTheCardOnceAndAGoneHostOnlyRunsTheBlock) {
    loadEvent("ev1", {makeTemplate("t", "Strip")});
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    // A second card underneath makes a double pop visible: if closing popped twice, this one would
    // go too.
    auto* behind = new platform::ui::ViewController;
    container->pushCard(behind);
    advance(1);
    Card* card = pushCard(producer, true);
    EXPECT_EQ(container->currentCard, card);
    // Both closes happen before the clock moves, so the second arrives while the first is still
    // under way; the block must run once and only one card may leave.
    card->closeButton()->button()->click();
    card->closeCard();  // a late printer answer
    advance(1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(container->currentCard, behind) << "the card behind stays";

    // The host gone: the block still runs.
    auto* orphan = new Card(container, true, producer, [this] { ++closes; });
    // The orphan was never pushed, so it outlives its container and the test deletes it by hand.
    // Closing it must cope with the missing host and still take closes from 1 to 2.
    delete container.data();
    orphan->closeCard();
    EXPECT_EQ(closes, 2);
    delete orphan;
}

namespace {

// One printer serves the whole suite, so files kept by one test are still there in the next; each
// test therefore counts from its own starting number.
class PrintCopiesOnPrinter : public PrintCopiesTest {
protected:
    static void SetUpTestSuite() {
        if (privateNetwork) booth = new IppEvePrinter("Booth", 8641);
    }
    static void TearDownTestSuite() {
        delete booth;
        booth = nullptr;
    }
    void SetUp() override {
        PrintCopiesTest::SetUp();
        // The base SetUp has already run because TearDown follows even a skipped test. This check
        // must come before the next one, as booth stays null without a private network.
        if (!privateNetwork) GTEST_SKIP() << IppEvePrinter::whyNoPrivateNetwork().toStdString();
        if (!booth->running()) GTEST_SKIP() << booth->failure().toStdString();
    }
    static inline IppEvePrinter* booth = nullptr;
};

class Host : public QObject, public GuestExperienceActionsRoot {
public:
    QList<bool> calls;
    void actionsScreenDone(bool animated) override { calls << animated; }
};

}  // namespace

// The count starts at 2 and one plus makes it 4; each doubled sheet carries two copies, so 4 / 2 =
// 2 files must reach the printer.
TEST_F(PrintCopiesOnPrinter, PrintSendsHalfTheCopiesOfADoubledTemplateAndClosesOnce) {
    loadEvent("ev1", {makeTemplate("t", "Strip")});
    loadPrinter(true, 8, booth->url());
    Card::install();
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    int pressed = 0;
    GuestPrint::printPressed(producer, &root, root.view(), container, true, [&] { ++pressed; });
    advance(1);
    auto* card = qobject_cast<Card*>(container->currentCard);
    ASSERT_TRUE(card) << "the print action pushes the card";
    card->plusButton()->click();
    EXPECT_EQ(card->printCopies, 4);
    const int before = int(booth->keptFiles().size());
    // The second click must do nothing: the button is disabled after the first, and a repeated job
    // would show up as extra files or a second call of the block.
    card->printButton()->click();
    card->printButton()->click();
    EXPECT_FALSE(card->printButton()->isEnabled());
    ASSERT_TRUE(waitPrinting([&] { return pressed == 1; }, 40000)) << booth->output().toStdString();
    // Waited for separately, so the test does not depend on the file being stored by the time the
    // block runs.
    ASSERT_TRUE(waitPrinting([&] { return int(booth->keptFiles().size()) == before + 2; }, 10000))
        << booth->keptFiles().size() - before << " files";
    advance(1);
    EXPECT_EQ(pressed, 1);
    // One render serves both sheets.
    EXPECT_EQ(producer->renders, 1);
    // Either outcome passes: the container may be gone, or still there with no current card.
    EXPECT_EQ(container ? container->currentCard.data() : nullptr, nullptr);
}

TEST_F(PrintCopiesOnPrinter, TheActionsScreenWaitsForTheAutomaticPrint) {
    loadEvent("ev1", {makeTemplate("t", "Strip")});
    loadPrinter(false, 1, booth->url());
    // Works on a copy and sets it back as current before the actions screen is made, so the screen
    // starts with automatic printing on.
    DeviceSettings settings = *Current::deviceSettings();
    settings.autoPrint = true;
    Current::setDeviceSettings(settings);
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    Host host;
    const int before = int(booth->keptFiles().size());
    auto* actions = new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), producer,
                                                             {.canShowActions = true, .openedInGuestContext = true});
    platform::ui::Window actionsWindow;
    actionsWindow.resize(1024, 768);
    actionsWindow.setRootViewController(actions);
    actionsWindow.show();
    advance(0.5);
    EXPECT_FALSE(actions->mediaFinal()) << "the spinner holds while the printer works";
    ASSERT_TRUE(waitPrinting([&] { return actions->mediaFinal(); }, 40000)) << booth->output().toStdString();
    ASSERT_TRUE(waitPrinting([&] { return int(booth->keptFiles().size()) == before + 1; }, 10000));
    advance(1);
    int spinners = 0;
    // Asks whether each spinner would show within this view, so hidden spinners still in the tree
    // are not counted.
    for (SpinnerView* s : actions->view()->findChildren<SpinnerView*>())
        if (s->isVisibleTo(actions->view())) ++spinners;
    EXPECT_EQ(spinners, 0);
    EXPECT_EQ(producer->renders, 1);
    // The card was chosen while printing was still possible.
    EXPECT_TRUE(producer->hasCompletedPrint());
    EXPECT_TRUE(GuestExperienceActionsViewController::isActionsCard(actions->bottomCardContainer()->currentCard));
    // With a limit of 1 the automatic print uses up the allowance, yet the screen keeps its
    // actions card, offers no done button and does not report itself done to the host.
    EXPECT_FALSE(actions->doneButton());
    EXPECT_TRUE(host.calls.isEmpty());
}
