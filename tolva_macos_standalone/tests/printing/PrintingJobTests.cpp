// Printing to ippeveprinter: background jobs and the printing of a guest's
// media. The binary moves into its own network and mount namespaces before
// main; without them the tests are skipped.

#include "PrintingTestSupport.h"
#include "guest/GuestPrint.h"
#include "tests/imaging/QRDecodeSupport.h"

#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "model/DeviceSettings.h"
#include "platform/cloud/Database.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "testsupport/MainLoop.h"
#include "testsupport/printing/IppEvePrinter.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/ModalAlert.h"

#include <QBuffer>

#include <QImage>
#include <QPainter>
#include <zbar.h>

using namespace printingtest;
using testsupport::IppEvePrinter;

namespace {

// Being a namespace-scope constant is what makes this run before main. A socket stays in the
// network namespace it was opened in, so the move has to come before the tests open theirs.
const bool privateNetwork = IppEvePrinter::enterPrivateNetwork();

// What zbar reads in a region of a picture.
QStringList qrTexts(const QImage& picture, const QRect& region) {
    return testsupport::decodedQRTexts(picture.copy(region));
}

// Allows each channel to be off by up to 15, as pictures may shift a little when encoded: a red of
// 40 matches 55 but not 56.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 && std::abs(a.blue() - b.blue()) < 16;
}

QByteArray jpeg(QColor colour) {
    QImage image(120, 80, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it must be filled before it is saved.
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return data;
}

// Two printers for the whole binary: "Booth B" and "Booth A".
class PrintingOnPrinters : public PrintingTest {
protected:
    static void SetUpTestSuite() {
        // Without the private network the pointers stay null. SetUp skips each test before it
        // would use them, and deleting null at the end does nothing.
        if (!privateNetwork) return;
        boothB = new IppEvePrinter("Booth B", 8631);
        boothA = new IppEvePrinter("Booth A", 8632);
    }
    static void TearDownTestSuite() {
        delete boothB;
        delete boothA;
        boothB = boothA = nullptr;
    }
    void SetUp() override {
        // The base fixture is set up before any skip, so its TearDown finds what it expects. The
        // network check must come before the loop, which follows the printer pointers.
        PrintingTest::SetUp();
        if (!privateNetwork) GTEST_SKIP() << IppEvePrinter::whyNoPrivateNetwork().toStdString();
        for (IppEvePrinter* p : {boothB, boothA})
            if (!p->running()) GTEST_SKIP() << p->failure().toStdString();
        window.resize(1024, 768);
        window.setRootViewController(&screen);
        window.show();
    }

    // The device settings with both printers picked in this run and the
    // template assigned to each (doubled on Booth A).
    void loadBooths(qint64 maxCopies = 4, const QString& qrPosition = "left") {
        // The records are kept as members so that a test can change them after loading, as the one
        // with failing printers does.
        a = record("Booth A", boothA->url(), true, {"t"});
        b = record("Booth B", boothB->url(), true, {"t"});
        a->templatePrintOptions["t"].shortestSideDoubled = true;
        a->centerBleed = 20;
        // Booth B is listed first on purpose: the turns must follow the printers' names and not
        // the order in the settings.
        DeviceSettings settings = loadSettings({b, a}, true, maxCopies);
        // Changed in a copy, hence the second call that makes the settings current. With "off" no
        // code is drawn, which the tests that do not look at the sheet use.
        settings._printQRCodePosition = qrPosition;
        Current::setDeviceSettings(settings);
    }
    void loadEventDocument() {
        loadEvent("ev1", {makeTemplate("t", "Strip")});
        bool written = false;
        // The print counters are added to this document in the cloud database, so it must have
        // been written before the first print. It starts with a name only, without any counter.
        platform::cloud::Database::database()->collection("events-v1").document("ev1").setData(
            {{"name", "Event"}}, [&](const auto&) { written = true; });
        ASSERT_TRUE(waitPrinting([&] { return written; }));
    }
    QVariantMap eventDocument() {
        std::optional<QVariantMap> data;
        platform::cloud::Database::database()->collection("events-v1").document("ev1").getDocument(
            [&](const auto& snapshot, const auto&) { data = snapshot ? snapshot->data() : QVariantMap{}; });
        EXPECT_TRUE(waitPrinting([&] { return data.has_value(); }));
        return data.value_or(QVariantMap{});
    }
    // Prints and waits for the answer (a real printer: real time, capped).
    std::optional<bool> printAndWait(FixtureProducer& producer, int copies) {
        std::optional<bool> completed;
        // Takes a shared pointer from the producer itself, so the producer must already be owned
        // by one, as those from make_shared are.
        GuestPrint::print(producer.shared_from_this(), copies, &screen, screen.view(), [&](bool done) { completed = done; });
        // When the time runs out the optional is returned empty, which callers comparing it with
        // true see as a failure.
        waitPrinting([&] { return completed.has_value(); }, 40000);
        return completed;
    }

    static inline IppEvePrinter* boothB = nullptr;
    static inline IppEvePrinter* boothA = nullptr;
    std::shared_ptr<AirprintPrinter> a, b;
    platform::ui::Window window;
    platform::ui::ViewController screen;
};

}  // namespace

TEST_F(PrintingOnPrinters, ABackgroundPrintSendsOneJobPerCopy) {
    auto booth = record("Booth B", boothB->url(), true);
    // Three copies are sent as three jobs. Zero copies is not an error: the answer is still
    // success, and no file is added.
    for (int copies : {3, 0}) {
        // The printers serve the whole suite and keep files of earlier tests, so only the
        // difference counts.
        const int before = int(boothB->keptFiles().size());
        std::optional<std::pair<bool, std::optional<platform::Error>>> answer;
        booth->printInBackground({jpeg(Qt::red)}, copies, [&](bool done, auto error) { answer.emplace(done, error); });
        ASSERT_TRUE(waitPrinting([&] { return answer.has_value(); }, 40000)) << copies;
        EXPECT_TRUE(answer->first) << (answer->second ? answer->second->localizedDescription().toStdString() : "");
        // The answer can come before the printer has stored the file, so the files are waited for
        // separately.
        ASSERT_TRUE(waitPrinting([&] { return int(boothB->keptFiles().size()) == before + copies; }, 10000))
            << copies << " copies, " << boothB->keptFiles().size() - before << " files "
            << boothB->output().toStdString();
    }
}

TEST_F(PrintingOnPrinters, GuestPrintsTakeTurnsCountAndCarryTheTemplateAndQRCode) {
    loadBooths();
    loadEventDocument();
    Reachability::shared().notifyOfNewStateAndSet(true);
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip", {400, 600}));
    producer->sessionUrl_ = "https://gallery.tolva.events/s/abc123";
    const int filesA = int(boothA->keptFiles().size()), filesB = int(boothB->keptFiles().size());

    // Booth A first (by name): 2 copies, doubled, so 4 prints.
    ASSERT_EQ(printAndWait(*producer, 2), true);
    // The count on the producer is in pictures, two for each doubled sheet, while the printer
    // receives only the two sheets.
    EXPECT_EQ(producer->printCount_, 4);
    EXPECT_TRUE(producer->completedPrint_);
    ASSERT_TRUE(waitPrinting([&] { return int(boothA->keptFiles().size()) == filesA + 2; }, 10000));
    EXPECT_EQ(int(boothB->keptFiles().size()), filesB);
    // Then Booth B, one copy.
    ASSERT_EQ(printAndWait(*producer, 1), true);
    // Booth B does not double, so its one copy adds one to the four.
    EXPECT_EQ(producer->printCount_, 5);
    ASSERT_TRUE(waitPrinting([&] { return int(boothB->keptFiles().size()) == filesB + 1; }, 10000));

    // The cloud counters count sheets, not pictures: 2 from Booth A and 1 from Booth B make 3.
    // They may be written after the print has answered, so the document is read again until the
    // sum is there.
    ASSERT_TRUE(waitPrinting([&] { return eventDocument().value("prints").toInt() == 3; }));
    const QVariantMap byPrinter = eventDocument().value("printsByPrinter").toMap();
    EXPECT_EQ(byPrinter.value("Booth A").toInt(), 2);
    EXPECT_EQ(byPrinter.value("Booth B").toInt(), 1);

    // Booth A's sheet: two 400x600 strips side by side, 20 white between,
    // each with the code 40 from its bottom-left corner.
    const QImage sheet(boothA->keptFiles().last());
    // The width is 400 + 20 + 400. The first strip covers columns 0 to 399, the bleed 400 to 419,
    // and the second strip starts at 420.
    ASSERT_EQ(sheet.size(), QSize(820, 600));
    const QColor green(40, 160, 90);
    EXPECT_TRUE(near(sheet.pixelColor(200, 100), green));
    EXPECT_TRUE(near(sheet.pixelColor(420 + 200, 100), green));
    EXPECT_TRUE(near(sheet.pixelColor(410, 300), Qt::white)) << "centre-cut bleed";
    // The code covers columns 40 to 263 and rows 336 to 559 of the first strip; this point lies in
    // the same rows but to the right of it.
    EXPECT_TRUE(near(sheet.pixelColor(340, 450), green)) << "nothing right of the code";
    // The code is 224 on a side and ends 40 above the bottom, so its top is at 600 - 40 - 224 =
    // 336. Cutting out one square at a time shows that each strip has its own code.
    for (int left : {0, 420})
        EXPECT_EQ(qrTexts(sheet, QRect(left + 40, 600 - 40 - 224, 224, 224)),
                  QStringList{"https://gallery.tolva.events/s/abc123"})
            << left;

    // A backend service on loopback only: the next sheet (Booth A's turn)
    // carries no code that no phone could open.
    GalleryServiceFlags::sessionLinksOffered() = false;
    ASSERT_EQ(printAndWait(*producer, 1), true);
    ASSERT_TRUE(waitPrinting([&] { return int(boothA->keptFiles().size()) == filesA + 3; }, 10000));
    const QImage plain(boothA->keptFiles().last());
    // The whole sheet is searched, so a code moved elsewhere would be found as well. The session
    // still has its link; only the flag has changed.
    EXPECT_TRUE(qrTexts(plain, plain.rect()).isEmpty());
}

TEST_F(PrintingOnPrinters, ALiveSessionIsWaitedForAtMostEightSecondsAndPrintsOnce) {
    loadBooths();
    struct Case {
        bool reports;
        const char* line;
    };
    for (const Case c : {Case{true, "sessionUrlReadyBlock called"}, Case{false, "gave up waiting for sessionUrlReadyBlock"}}) {
        // Made anew for each round, so the count at the end is that of this round alone.
        LogTail log;
        // The namespace has no network: the path monitor's polls say offline.
        Reachability::shared().notifyOfNewStateAndSet(true);
        auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
        producer->live_ = true;
        bool earlierBlock = false;
        // Stands for a block someone else has already set. Waiting for the link must not replace
        // it: it still has to run when the link is reported.
        producer->readyBlock_ = [&] { earlierBlock = true; };
        std::optional<bool> completed;
        GuestPrint::print(producer, 1, &screen, screen.view(), [&](bool done) { completed = done; });
        // Just short of the limit: nothing may be rendered yet. In the first round the link then
        // arrives and starts the print; in the second nothing comes, and the next step to 8.1 s
        // passes the limit.
        advance(7.9);
        EXPECT_EQ(producer->renders, 0) << c.line;
        if (c.reports) producer->reportSessionUrl("https://gallery.tolva.events/s/late");
        advance(0.2);
        EXPECT_EQ(producer->renders, 1) << c.line;
        EXPECT_EQ(earlierBlock, c.reports) << "the earlier block runs after";
        ASSERT_TRUE(waitPrinting([&] { return completed.has_value(); }, 40000)) << c.line;
        EXPECT_TRUE(*completed);
        // Goes well past the limit, so in the first round a timeout still pending would show up as
        // a second print. In the second round the late link below must not print again either.
        advance(10);
        if (!c.reports) producer->reportSessionUrl("https://gallery.tolva.events/s/late");
        EXPECT_EQ(producer->renders, 1) << "never twice: " << c.line;
        EXPECT_EQ(log.count(c.line), 1);
    }
}

TEST_F(PrintingOnPrinters, ThePrintActionShowsTheMaximumProcessingAndCopiesCard) {
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    int done = 0;
    // Passes no host for a card. The tests of the alerts and of printing straight away share it,
    // while the copies card needs the call written out further down.
    const auto press = [&] { GuestPrint::printPressed(producer, &screen, screen.view(), nullptr, true, [&] { ++done; }); };
    const auto presentedAlert = [&]() -> ModalAlert* {
        return qobject_cast<ModalAlert*>(screen.presentedViewController());
    };

    // The maximum reached: the alert, nothing printed.
    loadBooths(1, "off");
    // One print made of at most one allowed, so the action must stop at the alert before it
    // renders anything.
    producer->printCount_ = 1;
    press();
    advance(1);
    ASSERT_TRUE(presentedAlert());
    EXPECT_EQ(producer->renders, 0);
    screen.dismiss(false);
    advance(1);

    // One copy a session: printed, then "Your print is processing!".
    producer->printCount_ = 0;
    // With the count back at 0 the same limit leaves one print, which is made without asking for a
    // number of copies.
    press();
    ASSERT_TRUE(waitPrinting([&] { return presentedAlert() != nullptr; }, 40000));
    EXPECT_EQ(producer->renders, 1);
    EXPECT_EQ(done, 0) << "the completion waits for OK";
    screen.dismiss(false);
    advance(1);

    // Several copies allowed: the copies card instead.
    loadBooths(2, "off");
    producer->printCount_ = 0;
    int cards = 0;
    // Replaces the factory for the card, so the test can count the calls and check the arguments
    // without building the real one.
    GuestPrint::makePrintCopiesCard = [&](CardContainerViewController*, bool guest, auto made, auto) {
        ++cards;
        EXPECT_TRUE(guest);
        EXPECT_EQ(made, producer);
        return new platform::ui::ViewController;
    };
    CardContainerViewController host(&screen, CardContainerViewController::CardStyle::bottom(), nullptr, false, false);
    press();
    EXPECT_EQ(cards, 0) << "no host given: no card";
    ASSERT_TRUE(waitPrinting([&] { return done == 1; }, 40000));
    // The press without a host has just printed, so the number of renders is noted here to show
    // that opening the card adds none.
    const int renders = producer->renders;
    GuestPrint::printPressed(producer, &screen, screen.view(), &host, true, [&] { ++done; });
    advance(1);
    EXPECT_EQ(cards, 1);
    EXPECT_TRUE(host.currentCard);
    EXPECT_EQ(producer->renders, renders) << "the card prints, not the action";
}

TEST_F(PrintingOnPrinters, APrinterThatIsGoneOrRefusesEndsWithTheErrorAlertAndNotCompleted) {
    loadBooths(4, "off");
    loadEventDocument();
    // A printer address the printer does not serve refuses the job.
    a->printer = UIPrinter::make(QUrl(boothA->url().toString().replace("/ipp/print", "/ipp/none")), "Booth A");
    // Nothing listens on this port, so the second round finds no printer, where the first is
    // turned away by a running one. By name Booth A has the first turn and Booth B the next.
    b->printer = UIPrinter::make(QUrl("ipp://localhost:8699/ipp/print"), "Booth B");
    auto producer = std::make_shared<FixtureProducer>(makeTemplate("t", "Strip"));
    for (const char* which : {"refused", "gone"}) {
        std::optional<bool> completed;
        GuestPrint::print(producer, 1, &screen, screen.view(), [&](bool done) { completed = done; });
        ASSERT_TRUE(waitPrinting([&] { return screen.presentedViewController() != nullptr; }, 40000)) << which;
        auto* alert = qobject_cast<platform::ui::AlertController*>(screen.presentedViewController());
        ASSERT_TRUE(alert) << which;
        EXPECT_EQ(alert->message(), "Sorry, there was a problem printing. Please try again.");
        // While the alert is open the caller has no answer; the completion with false comes only
        // after its button has been pressed.
        EXPECT_FALSE(completed);
        alert->trigger(0);
        advance(1);
        EXPECT_EQ(completed, false) << which;
        // A failed print must not use up the guest's allowed copies, and the check after the loop
        // shows that it does not reach the cloud counters either.
        EXPECT_EQ(producer->printCount_, 0);
    }
    EXPECT_FALSE(eventDocument().contains("prints"));
}
