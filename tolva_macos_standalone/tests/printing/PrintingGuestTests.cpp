// The printing of a guest's media where no printer answers: whether the
// print action is offered, the automatic print, the event's sharing actions,
// the cloud counter keys and the print panel.

#include "PrintingTestSupport.h"
#include "guest/GuestPrint.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"

#include <QPrintDialog>
#include <QPrinterInfo>

using namespace printingtest;

namespace {

// Whether a printer at this address counts as usable is decided by the flag given to its record,
// not by reaching it.
const QUrl one("ipp://one.local/ipp/print");
using GuestPrinting = PrintingTest;

}  // namespace

TEST_F(GuestPrinting, ThePrintActionIsOfferedByTheTemplatesPrintersAndTheSettings) {
    // The defaults describe a collage of template "t" with a usable printer assigned to it and
    // printing on. Each row names only what differs. Designated initialisers must follow the order
    // of declaration, so a new field has to go where the rows can still name it in order.
    struct Case {
        const char* what;
        bool settings = true, enabled = true, autoPrint = false, printed = false, printable = true, collage = true;
        bool live = true;
        QString assigned = "t";
        bool expected;
    };
    const std::vector<Case> cases{
        {.what = "no settings", .settings = false, .expected = false},
        {.what = "printing off", .enabled = false, .expected = false},
        {.what = "template printer", .expected = true},
        {.what = "a collage for another template's printer", .assigned = "other", .expected = false},
        {.what = "a single picture on another template's printer", .collage = false, .assigned = "other", .expected = true},
        {.what = "no usable printer: the panel", .live = false, .assigned = "other", .expected = true},
        {.what = "auto-printed already", .autoPrint = true, .printed = true, .expected = false},
        {.what = "auto-print not made yet", .autoPrint = true, .expected = true},
        {.what = "media that cannot print", .printable = false, .expected = false},
    };
    for (const Case& c : cases) {
        // Cleared for every row, so the row without settings does not see those of the row before.
        Current::setDeviceSettings(std::nullopt);
        if (c.settings) {
            DeviceSettings s = loadSettings({record("P", one, c.live, {c.assigned})}, c.enabled);
            s.autoPrint = c.autoPrint;
            // The automatic print was switched on in a copy, which has to be made current again
            // before the producer can see it.
            Current::setDeviceSettings(s);
        }
        auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
        producer->completedPrint_ = c.printed;
        producer->printable_ = c.printable;
        producer->collage_ = c.collage;
        EXPECT_EQ(producer->canPrint(), c.expected) << c.what;
    }
}

TEST_F(GuestPrinting, TheAutomaticPrintRunsOnlyWithPrintingOnAndOncePerSession) {
    struct Case {
        bool enabled, printed;
    };
    // The first case has printing off, the second has it on with the session's print already made.
    // Each alone must be enough to stop the automatic print.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        DeviceSettings s = loadSettings({record("P", one, false, {"t"})}, c.enabled);
        s.autoPrint = true;
        Current::setDeviceSettings(s);
        auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
        producer->completedPrint_ = c.printed;
        int done = 0;
        GuestPrint::handleAutoPrint(producer, nullptr, nullptr, [&] { ++done; });
        advance(1);
        // The completion comes exactly once although nothing is printed, so a caller that goes on
        // from it is not left waiting.
        EXPECT_EQ(done, 1);
        EXPECT_EQ(producer->renders, 0) << c.enabled;
    }
}

TEST_F(GuestPrinting, TheSharingActionsFollowTheEventAndTheGalleryService) {
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    EXPECT_TRUE(producer->availableGuestActions().isEmpty()) << "no event";
    struct Case {
        std::set<QString> actions;
        bool gallery;
        QStringList expected;
    };
    const std::set<QString> all{"email", "sms", "qrCode", "airdrop", "print"};
    // The expected lists are in sorted order whatever order the event names the actions in.
    // Without the gallery service only airdrop is left of the sharing actions, and "print" is not
    // listed in either case.
    for (const Case& c : {Case{all, true, {"airdrop", "email", "sms", "qrCode"}}, Case{all, false, {"airdrop"}},
                          Case{{"email", "qrCode"}, false, {}}, Case{{"qrCode", "email"}, true, {"email", "qrCode"}}}) {
        loadEvent("ev", {});
        Event event = *Current::event();
        event.settings.actions = c.actions;
        event.settings.brismereEnabled = c.gallery;
        // The event was changed in a copy. Putting it back in the cache under the same id is what
        // makes the current event, and so the producer, see the new actions.
        Event::setCache({{"ev", event}});
        EXPECT_EQ(producer->availableGuestActions(), c.expected);
    }
}

TEST_F(GuestPrinting, PrinterKeysKeepLettersDigitsOfAnyScriptHyphensUnderscoresAndSpaces) {
    struct Case {
        QString name, key;
    };
    // Characters outside the set are dropped, not replaced: "Booth A.1/2" becomes "Booth A12". The
    // long dash in the second name is not a hyphen and goes too. A name with nothing left, such as
    // "#.$", gets the key "Printer".
    for (const Case& c : {Case{"HP #1 Laser", "HP 1 Laser"}, Case{"Café–Drucker_2", "CaféDrucker_2"},
                          Case{"Booth A.1/2", "Booth A12"}, Case{"日本 プリンタ-3", "日本 プリンタ-3"},
                          Case{"#.$", "Printer"}})
        EXPECT_EQ(GuestMediaProducer::printerKey(c.name), c.key) << c.name.toStdString();
}

TEST_F(GuestPrinting, WithoutUsablePrintersThePanelPrintsAndACancelCountsNothing) {
    platform::ui::Window window;
    platform::ui::ViewController screen;
    window.resize(800, 600);
    window.setRootViewController(&screen);
    window.show();
    // The only printer is recorded as not usable, which is what sends the print to the panel
    // although the template is assigned to it.
    loadSettings({record("P", one, false, {"t"})});
    loadEvent("ev", {makeTemplate("t", "Strip")});
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    std::optional<bool> completed;
    GuestPrint::print(producer, 1, &screen, screen.view(), [&](bool done) { completed = done; });
    // What happens next depends on the machine running the test, so both outcomes are covered and
    // the first returns early.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        // No printer on the machine: the guest is told so, never shown a
        // desktop dialog that could only print to a file path.
        platform::ui::AlertController* alert = nullptr;
        ASSERT_TRUE(waitForCondition([&] {
            return (alert = qobject_cast<platform::ui::AlertController*>(screen.presentedViewController())) != nullptr;
        }));
        EXPECT_FALSE(screen.view()->findChild<QPrintDialog*>());
        EXPECT_EQ(alert->message(), "Sorry, there was a problem printing. Please try again.");
        EXPECT_EQ(producer->printCount_, 0);
        return;
    }
    QPrintDialog* panel = nullptr;
    ASSERT_TRUE(waitForCondition([&] { return (panel = screen.view()->findChild<QPrintDialog*>()) != nullptr; }));
    EXPECT_FALSE(panel->testOption(QAbstractPrintDialog::PrintToFile)) << "printing to a file shows a path";
    // Tests that there is no answer yet, not that the answer is false: the optional stays empty
    // while the panel is open.
    EXPECT_FALSE(completed);
    // Rejecting is what a cancel by the guest does. It must answer with false and leave both the
    // count and the session's print mark untouched.
    panel->reject();
    ASSERT_TRUE(waitForCondition([&] { return completed.has_value(); }));
    EXPECT_FALSE(*completed);
    EXPECT_EQ(producer->printCount_, 0);
    EXPECT_FALSE(producer->completedPrint_);
    EXPECT_FALSE(screen.presentedViewController()) << "a cancelled panel is no error";
}

TEST_F(GuestPrinting, PrintsKeepInsetsAndBleedInsideTheSheet) {
    auto printer = record("P", one, true);
    // Turns on doubling for template "t", so the sheet holds two copies of the collage with the
    // bleed between them.
    printer->templatePrintOptions["t"] = TemplatePrintOptions{true};
    struct Case {
        double bleed;
        GuestMediaProducer::Insets insets;
        QSize size;
    };
    // A 40x60 collage: doubled side by side; the bleed at most 19.
    for (const Case& c : {Case{4, {5, 5, 5, 5}, {84, 60}}, Case{-30, {-5, 1000, -1, 9000000000000000LL}, {80, 60}},
                          Case{1e9, {0, 0, 0, 0}, {99, 60}}}) {
        // The width is 40 + bleed + 40. A bleed of 4 gives 84, -30 counts as 0 and gives 80, and
        // 1e9 is cut to 19 and gives 99. The insets never change the sheet's size.
        printer->centerBleed = c.bleed;
        std::optional<QByteArray> data;
        // A separate flag is needed because missing data is an answer too; waiting for the data
        // alone would hide a failure behind a timeout.
        bool answered = false;
        QImage collage(40, 60, QImage::Format_RGB32);
        collage.fill(Qt::darkGreen);
        CollagePrint::generate(platform::Image(collage), QStringLiteral("t"), c.insets, printer, std::nullopt,
                               [&](std::optional<QByteArray> d, bool doubled) {
                                   data = d;
                                   answered = true;
                                   EXPECT_TRUE(doubled);
                               });
        ASSERT_TRUE(waitForCondition([&] { return answered; }));
        ASSERT_TRUE(data) << c.bleed;
        const QImage sheet = QImage::fromData(*data);
        EXPECT_EQ(sheet.size(), c.size) << c.bleed;
        // Something of the picture is left on the sheet.
        bool picture = false;
        // Dark green has a lightness of 64 and white 255, so one pixel below 128 in the middle row
        // proves that the huge insets have not pushed the whole picture away.
        for (int x = 0; x < sheet.width(); ++x) picture = picture || sheet.pixelColor(x, sheet.height() / 2).lightness() < 128;
        EXPECT_TRUE(picture) << c.bleed;
    }
}
