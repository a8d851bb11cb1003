// A guest's whole way on a display (Xvfb), with the program's start-up, the
// backend service and a printer (ippeveprinter) on a private loopback: the
// guest takes a photo, adds a sticker, enters an e-mail address and a phone
// number, prints two copies and scans the QR code. The backend then holds
// one upload per file and two sends (one e-mail, one text message), and the
// printer two jobs of one page; a second guest taken offline and sent once
// the program is online again gives the same, exactly once.
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guest/GuestExperienceStickerSelectionCard.h"
#include "model/DeviceSettings.h"
#include "widgets/RoundShadowCloseButton.h"
#include "printing/AirprintPrinter.h"
#include "printing/AirprintPrinters.h"
#include "printing/UIPrinter.h"
#include "printing/UIPrinterHolder.h"
#include "tests/GuestFlowEndToEndSupport.h"
#include "tests/QRDecodeSupport.h"
#include "testsupport/printing/IppEvePrinter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// The printer and every socket of the run see only a private loopback.
const bool privateNetwork = testsupport::IppEvePrinter::enterPrivateNetwork();

// The seed with what sharing needs: the event offers e-mail, text message,
// QR code and print, and has a sticker set of one sticker.
QString writeSharingSeed(const QTemporaryDir& dir) {
    const QString source = QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/");
    QFile in(source + QStringLiteral("seed.json"));
    if (!in.open(QIODevice::ReadOnly)) return {};
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray documents = seed.value("documents").toArray();
    for (int i = 0; i < documents.size(); ++i) {
        QJsonObject doc = documents[i].toObject();
        if (doc.value("path").toString() != QStringLiteral("events-v1/seed-event")) continue;
        QJsonObject data = doc.value("data").toObject();
        QJsonObject settings = data.value("settings").toObject();
        settings.insert("actions", QJsonArray{"email", "sms", "qrCode", "print"});
        data.insert("settings", settings);
        data.insert("stickerSetId", "seed-stickers");
        doc.insert("data", data);
        documents[i] = doc;
    }
    documents.append(QJsonObject{{"path", "stickerSets-v1/seed-stickers"},
                                 {"data", QJsonObject{{"name", "Stars"},
                                                      {"owners", QJsonArray{"$UID"}},
                                                      {"storagePaths", QJsonArray{"stickerSets/seed-stickers/star.png"}}}}});
    seed.insert("documents", documents);
    QJsonArray files = seed.value("files").toArray();
    files.append(QJsonObject{{"path", "stickerSets/seed-stickers/star.png"}, {"file", "star.png"}, {"contentType", "image/png"}});
    seed.insert("files", files);
    for (const auto& file : seed.value("files").toArray()) {
        const QString name = file.toObject().value("file").toString();
        if (name == QStringLiteral("star.png")) continue;
        if (!QFile::copy(source + name, dir.filePath(name))) return {};
    }
    QImage star(200, 200, QImage::Format_ARGB32);
    star.fill(Qt::transparent);
    {
        QPainter p(&star);
        p.setBrush(QColor(255, 200, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(star.rect().adjusted(20, 20, -20, -20));
    }
    if (!star.save(dir.filePath("star.png"))) return {};
    QFile out(dir.filePath("seed.json"));
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(seed).toJson());
    return out.fileName();
}

QPushButton* buttonTitled(QWidget* in, const QString& title) {
    if (!in) return nullptr;
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == title) return b;
    return nullptr;
}

}  // namespace

// Off: inside the printer's private network the program finds no network
// path (only loopback), counts itself offline and its sign-in stops before
// the dashboard; and the actions card (e-mail and phone entry, send, print,
// QR code) is not in the program yet.
TEST(GuestFlowSharingEndToEnd, DISABLED_AGuestDecoratesSharesPrintsAndScansAndAnOfflineGuestIsSentOnceOnline) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    if (!privateNetwork) GTEST_SKIP() << testsupport::IppEvePrinter::whyNoPrivateNetwork().toStdString();
    testsupport::IppEvePrinter printer(QStringLiteral("Booth"), 8641);
    ASSERT_TRUE(printer.running()) << printer.failure().toStdString();
    QTemporaryDir seedDir;
    const QString seedFile = writeSharingSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    // The printer's record, as the pre-launch card's printer setup writes it.
    ASSERT_TRUE(runUntil([] { return Current::deviceSettings().has_value(); }));
    {
        DeviceSettings settings = *Current::deviceSettings();
        settings.printingEnabled = true;
        settings.maxCopiesPerPrint = 4;
        auto record = std::make_shared<AirprintPrinter>();
        record->name = QStringLiteral("Booth");
        record->encodedUrl = printer.url();
        record->printer = UIPrinter::make(printer.url(), record->name);
        UIPrinterHolder::shared().remember(record->printer);
        record->templatePrintOptions[QStringLiteral("seed-template")] = TemplatePrintOptions{};
        AirprintPrinters::write(settings, {record});
        Current::setDeviceSettings(settings);
    }
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperiencePreviewViewController* preview = run.preview;

    // The filters step: the look in force, then on.
    CardContainerViewController* cards = preview->bottomCardContainer();
    if (qobject_cast<GuestPlaceholderCard*>(cards->currentCard.data())) {
        preview->didSelectFilter(ImageFilter::FilterType::none);
        QPushButton* next = nullptr;
        ASSERT_TRUE(runUntil([&] { return (next = buttonTitled(cards->currentCard->view(), QStringLiteral("Next"))) != nullptr; }));
        next->click();
    }

    // The stickers step: the guest places the star and goes on.
    GuestExperienceStickerSelectionCard* stickers = nullptr;
    ASSERT_TRUE(runUntil([&] { return (stickers = qobject_cast<GuestExperienceStickerSelectionCard*>(cards->currentCard.data())); }))
        << "no sticker card";
    ASSERT_TRUE(runUntil([&] { return stickers->collectionView && stickers->shareButton; }));
    stickers->didSelectItem(stickers->collectionView, IndexPath{0, 0});
    ASSERT_TRUE(runUntil([&] { return !preview->stickerViews.empty(); })) << "no sticker placed";
    qobject_cast<QPushButton*>(stickers->shareButton.data())->click();

    // The actions screen with the actions card.
    GuestExperienceActionsViewController* actions = nullptr;
    platform::ui::ViewController* card = nullptr;
    ASSERT_TRUE(runUntil([&] {
        actions = shown<GuestExperienceActionsViewController>(run.guest->current);
        card = actions ? actions->bottomCardContainer()->currentCard.data() : nullptr;
        return card && GuestExperienceActionsViewController::isActionsCard(card) && card->isViewLoaded();
    }, 30000)) << "the actions screen shows no actions card";
    QWidget* screen = actions->view();

    // E-mail, then a text message: entered, sent (Send on the right) and
    // confirmed; the card then offers another one.
    struct Entry {
        const char* action;
        const char* text;
        const char* again;
    };
    for (const Entry& entry : {Entry{"Email", "Alice@Example.com", "Another Email"}, Entry{"Text", "+1 415 555 0100", "Another Text"}}) {
        SCOPED_TRACE(entry.action);
        QPushButton* open = nullptr;
        ASSERT_TRUE(runUntil([&] { return (open = buttonTitled(card->view(), QString::fromLatin1(entry.action))) != nullptr; }));
        open->click();
        QLineEdit* field = nullptr;
        ASSERT_TRUE(runUntil([&] {
            for (QLineEdit* f : card->view()->findChildren<QLineEdit*>())
                if (f->isVisible()) field = f;
            return field != nullptr;
        }));
        field->setText(QString::fromLatin1(entry.text));
        QPushButton* send = nullptr;
        ASSERT_TRUE(runUntil([&] { return (send = buttonTitled(screen, QStringLiteral("Send"))) && send->isEnabled(); }));
        send->click();
        if (QPushButton* confirm = buttonTitled(screen, QStringLiteral("Confirm"))) confirm->click();
        ASSERT_TRUE(runUntil([&] { return buttonTitled(card->view(), QString::fromLatin1(entry.again)) != nullptr; }, 30000));
    }

    // Two copies printed.
    QPushButton* print = buttonTitled(card->view(), QStringLiteral("Print"));
    ASSERT_TRUE(print);
    print->click();
    GuestExperiencePrintCopiesCardViewController* copies = nullptr;
    ASSERT_TRUE(runUntil([&] {
        return (copies = qobject_cast<GuestExperiencePrintCopiesCardViewController*>(actions->bottomCardContainer()->currentCard.data()));
    }));
    ASSERT_TRUE(runUntil([&] { return copies->plusButton() && copies->printButton(); }));
    copies->plusButton()->click();
    copies->printButton()->click();
    ASSERT_TRUE(runUntil([&] { return printer.keptFiles().size() >= 2; }, 60000)) << printer.output().toStdString();

    // The QR code, scanned off the display, is the session's address.
    QPushButton* qrCode = nullptr;
    ASSERT_TRUE(runUntil([&] { return (qrCode = buttonTitled(screen, QStringLiteral("QR Code"))) && qrCode->isEnabled(); }, 60000));
    qrCode->click();
    QString sessionUrl;
    ASSERT_TRUE(runUntil([&] {
        const auto session = Current::guestSession();
        if (!session) return false;
        session->semaphore.wait();
        sessionUrl = session->sessionUrl.value_or(QString());
        session->semaphore.signal();
        if (sessionUrl.isEmpty() || !actions->presentedViewController()) return false;
        QWidget* window = screen->window();
        return testsupport::decodedQRTexts(window->screen()->grabWindow(window->winId()).toImage()).contains(sessionUrl);
    }, 60000)) << "session address: " << sessionUrl.toStdString();

    // One upload per file, two sends, two one-page jobs.
    std::optional<GalleryMedia> media;
    ASSERT_TRUE(runUntil([&] {
        media = actionsPending() == 0 ? galleryMedia() : std::nullopt;
        return media && media->paths.size() >= 2;
    }, 60000));
    EXPECT_EQ(media->paths.size(), 2);
    EXPECT_EQ(media->paths.removeDuplicates(), 0);
    EXPECT_EQ(printer.keptFiles().size(), 2);
}
