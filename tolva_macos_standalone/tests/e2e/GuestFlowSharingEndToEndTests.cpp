// A guest's whole way on a display (Xvfb), with the program's start-up, the
// backend service and a printer (ippeveprinter) on loopback: the guest takes
// a photo, adds a sticker, enters an e-mail address and a phone number,
// prints two copies and scans the QR code. The backend then holds one upload
// per file and two sends (one e-mail, one text message), and the printer two
// jobs of one page, each on the 4 x 6 inch paper of the 2:3 template; a
// second guest taken while the backend is unreachable
// and sent once it is back gives the same, exactly once. The QR code is
// offered only where the backend service listens on the network (run in a
// network namespace of its own): there the code read off the display opens
// the guest's session page, whose files download as they were uploaded. A
// service on loopback only offers no code at all.
#include "services/Reachability.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestExperienceFilterCard.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "guest/GuestExperienceStickerSelectionCard.h"
#include "guest/GuestSessionProducer.h"
#include "guest/PhoneNumberInputView.h"
#include "widgets/ModalAlert.h"
#include "model/DeviceSettings.h"
#include "model/FirebaseBackedObject.h"
#include "platform/cloud/Storage.h"
#include "services/GoogleEnvSwitcher.h"
#include "platform/ui/InputViews.h"
#include "printing/AirprintPrinter.h"
#include "printing/AirprintPrinters.h"
#include "printing/UIPrinter.h"
#include "printing/UIPrinterHolder.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/guest/KeyTestSupport.h"
#include "tests/e2e/LoopbackPrinterSupport.h"
#include "tests/imaging/QRDecodeSupport.h"
#include "testsupport/printing/IppEvePrinter.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QAbstractButton>
#include <QFile>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tolva;
using namespace tolva::e2e;

namespace {

const QString galleryPath = QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery");

// The seed with what sharing needs: the event offers e-mail, text message,
// QR code and print, and has a sticker set of one sticker.
QString writeSharingSeed(const QTemporaryDir& dir) {
    QJsonObject seed = seedWithEvent([](QJsonObject& data) {
        QJsonObject settings = data.value("settings").toObject();
        settings.insert("actions", QJsonArray{"email", "sms", "qrCode", "print"});
        data.insert("settings", settings);
        data.insert("stickerSetId", "seed-stickers");
    });
    if (seed.isEmpty()) return {};
    QJsonArray documents = seed.value("documents").toArray();
    documents.append(QJsonObject{{"path", "stickerSets-v1/seed-stickers"},
                                 {"data", QJsonObject{{"name", "Stars"},
                                                      {"nameInsensitive", "stars"},
                                                      {"owners", QJsonArray{"$UID"}},
                                                      {"storagePaths", QJsonArray{"stickerSets/seed-stickers/star.png"}},
                                                      {"sizePixels", QJsonArray{200, 200}},
                                                      {"layers", QJsonArray{}},
                                                      {"schemaVersion", 1}}}});
    seed.insert("documents", documents);
    QJsonArray files = seed.value("files").toArray();
    files.append(QJsonObject{{"path", "stickerSets/seed-stickers/star.png"}, {"file", "star.png"}, {"contentType", "image/png"}});
    seed.insert("files", files);
    QImage star(200, 200, QImage::Format_ARGB32);
    star.fill(Qt::transparent);
    {
        QPainter p(&star);
        p.setBrush(QColor(255, 200, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(star.rect().adjusted(20, 20, -20, -20));
    }
    if (!star.save(dir.filePath("star.png"))) return {};
    return writeSeed(dir, seed);
}

// The gallery's documents of one collection ("media", "sends", "sessions").
std::optional<QList<QVariantMap>> galleryDocuments(const QString& collection) {
    // Kept by the answer too, should it come after the time-out.
    struct Answer {
        bool answered = false;
        std::optional<QList<QVariantMap>> documents;
    };
    auto answer = std::make_shared<Answer>();
    Gallery::database()->collection(galleryPath + '/' + collection).getDocuments([answer](const auto& snapshot, const auto& error) {
        if (!error && snapshot) {
            answer->documents.emplace();
            for (const auto& document : snapshot->documents()) answer->documents->append(document.data());
        }
        answer->answered = true;
    });
    if (!runUntil([&] { return answer->answered; }, 10000)) return std::nullopt;
    return answer->documents;
}

// What reached the backend for the guests so far: the media per session
// and, per guest, the addresses and numbers sent to (one entry per send).
struct Delivered {
    QMap<QString, QStringList> mediaPathsBySession;
    QMap<QString, QStringList> sendsByGuest;
    QMap<QString, QString> sessionByGuest;
    int media = 0, sends = 0;
};
std::optional<Delivered> delivered() {
    const auto media = galleryDocuments(QStringLiteral("media"));
    const auto sends = galleryDocuments(QStringLiteral("sends"));
    const auto sessions = galleryDocuments(QStringLiteral("sessions"));
    if (!media || !sends || !sessions) return std::nullopt;
    Delivered d;
    for (const QVariantMap& s : *sessions) d.sessionByGuest[s.value("guestSessionUuid").toString()] = s.value("id").toString();
    for (const QVariantMap& m : *media) d.mediaPathsBySession[m.value("sessionId").toString()] << m.value("path").toString();
    for (const QVariantMap& s : *sends) {
        QStringList& to = d.sendsByGuest[s.value("guestSessionUuid").toString()];
        for (const QString& address : s.value("email").toStringList()) to << QStringLiteral("email:") + address;
        if (s.contains("phoneNumber")) to << QStringLiteral("sms:") + s.value("phoneNumber").toString();
    }
    d.media = int(media->size());
    d.sends = int(sends->size());
    for (QStringList& to : d.sendsByGuest) to.sort();
    return d;
}

// Waits until nothing is left to upload or send and at least `media` media
// and `sends` sends have arrived.
void settled(std::optional<Delivered>& d, int media, int sends) {
    ASSERT_TRUE(runUntil([&] {
        d = actionsPending() == 0 ? delivered() : std::nullopt;
        return d && d->media >= media && d->sends >= sends;
    })) << "pending: " << actionsPending();
}

// The program takes its backend for unreachable: the service stops and the
// online check, asked now, finds nothing at the address.
void takeBackendAway(ProgramRun& run) {
    run.backend.reset();
    Reachability::shared().forceCheckAndNotify();
    ASSERT_TRUE(runUntil([] { return Reachability::shared().state() == std::optional<bool>(false); }));
}

// The service serves again on its port; the online check finds it.
void bringBackendBack(ProgramRun& run, const QString& address) {
    platform::Defaults::standard().setValue(EmbeddedBackend::portKey, QUrl(address).port());
    run.backend = EmbeddedBackend::start();
    ASSERT_TRUE(run.backend);
    ASSERT_EQ(run.backend->address(), address);
    Reachability::shared().forceCheckAndNotify();
    ASSERT_TRUE(runUntil([] { return Reachability::shared().state() == std::optional<bool>(true); }));
}

// A phone's GET of an address: the body, or none on an error or time-out.
std::optional<QByteArray> phoneGet(const QString& address) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!runUntil([&] { return reply->isFinished(); }, 40000) || reply->error() != QNetworkReply::NoError) return std::nullopt;
    return reply->readAll();
}

// The session page at the scanned address names the service's network
// address and lists the session's files, each byte-identical to the upload.
void expectSessionPage(const QString& sessionUrl) {
    const QUrl url(sessionUrl);
    ASSERT_FALSE(QHostAddress(url.host()).isLoopback()) << sessionUrl.toStdString();
    const std::optional<QByteArray> page = phoneGet(sessionUrl);
    ASSERT_TRUE(page) << sessionUrl.toStdString();
    const auto sessions = galleryDocuments(QStringLiteral("sessions"));
    const auto media = galleryDocuments(QStringLiteral("media"));
    ASSERT_TRUE(sessions && media);
    QString sessionId;
    for (const QVariantMap& s : *sessions)
        if (s.value("url").toString() == sessionUrl) sessionId = s.value("id").toString();
    ASSERT_FALSE(sessionId.isEmpty());
    // Digests of the session's stored files, and of those the page gives.
    const auto storage = platform::cloud::Storage::storage(platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName));
    ASSERT_TRUE(storage);
    const auto digest = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };
    QByteArrayList stored, downloaded;
    for (const QVariantMap& m : *media) {
        if (m.value("sessionId").toString() != sessionId) continue;
        const std::unique_ptr<QFile> file = storage->openData(m.value("path").toString());
        ASSERT_TRUE(file) << m.value("path").toString().toStdString();
        stored << digest(file->readAll());
    }
    static const QRegularExpression link(QStringLiteral("href=\"(/[^\"]+\\?download=1)\""));
    for (auto match = link.globalMatch(QString::fromUtf8(*page)); match.hasNext();) {
        const QString address = url.resolved(QUrl(match.next().captured(1))).toString();
        const std::optional<QByteArray> file = phoneGet(address);
        ASSERT_TRUE(file) << address.toStdString();
        downloaded << digest(*file);
    }
    std::sort(stored.begin(), stored.end());
    std::sort(downloaded.begin(), downloaded.end());
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_EQ(downloaded, stored);
}

const QString email = QStringLiteral("Alice@Example.com");
const QString phoneE164 = QStringLiteral("+12025550143");

// One guest: a photo, a sticker, an e-mail address, a phone number, two
// printed copies and, online, the QR code scanned off the display; then
// Done. `session` is the guest's session.
void guestShares(ProgramRun& run, testsupport::IppEvePrinter& printer, bool online, std::shared_ptr<GuestSession>& session) {
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperiencePreviewViewController* preview = run.preview;
    CardContainerViewController* cards = preview->bottomCardContainer();
    session = Current::guestSession();
    ASSERT_TRUE(session);

    // The looks step: the guest chooses the look in force.
    const auto stickerCard = [&] { return qobject_cast<GuestExperienceStickerSelectionCard*>(cards->currentCard.data()); };
    QAbstractButton* choose = nullptr;
    // The scene step comes first when the photo's cut-out is ready in time:
    // the guest takes its first scene.
    bool sceneChosen = false;
    ASSERT_TRUE(runUntil([&] {
        if (auto* scenes = qobject_cast<GuestExperienceDudidEzorurionCard*>(cards->currentCard.data()); scenes && !sceneChosen)
            if (QAbstractButton* take = button(scenes->view(), QStringLiteral("Choose"))) {
                sceneChosen = true;
                take->click();
                return false;
            }
        auto* looks = qobject_cast<GuestExperienceFilterCard*>(cards->currentCard.data());
        choose = looks ? button(looks->view(), QStringLiteral("Choose")) : nullptr;
        return choose || stickerCard();
    })) << "no looks card";
    if (choose) choose->click();
    GuestExperienceStickerSelectionCard* stickers = nullptr;
    ASSERT_TRUE(runUntil([&] { return (stickers = stickerCard()) != nullptr; })) << "no sticker card";

    // The stickers step: once the picture and the star show, the guest taps
    // the star, it is placed, and the guest goes on.
    ImageCell* cell = nullptr;
    ASSERT_TRUE(runUntil([&] {
        cell = stickers->collectionView ? qobject_cast<ImageCell*>(stickers->collectionView->cellForItem(IndexPath{0, 0})) : nullptr;
        return cell && cell->isVisible() && cell->imageview->image().has_value() && !preview->reloadingPreview &&
               preview->cutoutViewCutout;
    })) << "the sticker or the picture does not show";
    QTest::mouseClick(stickers->collectionView->viewport(), Qt::LeftButton, {}, cell->geometry().center());
    ASSERT_TRUE(runUntil([&] { return !preview->stickerViews.empty(); })) << "no sticker placed";
    ASSERT_NO_FATAL_FAILURE(tap([&] { return stickers->shareButton.data(); }, QStringLiteral("Next")));

    // The actions screen, with the take-more card first.
    GuestExperienceActionsViewController* actions = nullptr;
    GuestExperienceTakeMoreCardViewController* takeMore = nullptr;
    ASSERT_TRUE(runUntil([&] {
        actions = shown<GuestExperienceActionsViewController>(run.guest->current);
        takeMore = actions ? qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard.data())
                           : nullptr;
        return takeMore && takeMore->isViewLoaded();
    })) << "the actions screen shows no take-more card";

    // Two copies printed: two jobs of one page (one JPEG each), each asking
    // for the 4 x 6 inch paper that fits the template.
    const int jobsBefore = int(printer.keptFiles().size());
    ASSERT_NO_FATAL_FAILURE(tap([&] { return takeMore->view(); }, QStringLiteral("Print")));
    GuestExperiencePrintCopiesCardViewController* copies = nullptr;
    ASSERT_TRUE(runUntil([&] {
        copies = qobject_cast<GuestExperiencePrintCopiesCardViewController*>(actions->bottomCardContainer()->currentCard.data());
        return copies && copies->plusButton() && copies->printButton() && copies->printButton()->isEnabled();
    }));
    ASSERT_EQ(copies->printCopies, 1);
    copies->plusButton()->click();
    ASSERT_EQ(copies->printCopies, 2);
    copies->printButton()->click();
    QStringList jobs;
    ASSERT_TRUE(runUntil([&] {
        jobs = printer.keptFiles().mid(jobsBefore);
        return jobs.size() >= 2;
    })) << printer.output().toStdString();
    // The seed's 2:3 template is the one printed (read once the jobs are
    // done, so the session's lock is not taken while it is at work).
    const std::optional<Template> printed = GuestSessionProducer(session).producerTemplate();
    ASSERT_TRUE(printed);
    ASSERT_EQ(printed->sizePixels, QSizeF(1200, 1800));
    for (const QString& job : jobs) {
        QImageReader reader(job);
        EXPECT_EQ(reader.format(), "jpeg") << job.toStdString();
        EXPECT_EQ(reader.imageCount(), 1) << job.toStdString();
        const std::optional<testsupport::IppEvePrinter::Paper> paper = printer.paperOf(job);
        ASSERT_TRUE(paper) << "no attributes of the job of " << job.toStdString();
        EXPECT_TRUE(paper->size == QSize(10160, 15240) || paper->keyword == QStringLiteral("na_index-4x6_4x6in"))
            << job.toStdString() << ": media-size "
            << (paper->size ? QStringLiteral("%1 x %2").arg(paper->size->width()).arg(paper->size->height()) : QStringLiteral("none"))
                   .toStdString()
            << ", media " << paper->keyword.toStdString();
    }

    // Back on the take-more card, the guest is done taking: the actions card.
    ASSERT_TRUE(runUntil([&] {
        takeMore = qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard.data());
        return takeMore && button(takeMore->view(), QStringLiteral("Get my photo"));
    }));
    button(takeMore->view(), QStringLiteral("Get my photo"))->click();
    GuestExperienceActionsCardViewController* card = nullptr;
    ASSERT_TRUE(runUntil([&] {
        card = qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard.data());
        return card && card->isViewLoaded() && card->state() &&
               card->state()->kind == GuestExperienceActionsCardViewController::State::Kind::showingActions;
    })) << "the actions screen shows no actions card";
    QWidget* screen = actions->view();
    const auto onCard = [&] { return card->view(); };
    const auto onScreen = [&] { return screen; };
    const auto entryField = [&]() -> QLineEdit* {
        const auto& state = card->state();
        return state && state->kind == GuestExperienceActionsCardViewController::State::Kind::userInput ? state->input.textfield.data()
                                                                                                         : nullptr;
    };
    const auto statusIs = [&](const QString& text) {
        auto* status = card->view()->findChild<QLabel*>(QStringLiteral("actionsStatus"));
        return status && status->text() == text;
    };

    // An e-mail address typed, sent (Send on the right), confirmed.
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Email")));
    ASSERT_TRUE(runUntil([&] { return entryField() && entryField()->isVisible(); }));
    keytest::keyClicks(entryField(), email);
    ASSERT_NO_FATAL_FAILURE(tap(onScreen, QStringLiteral("Send")));
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Confirm")));
    ASSERT_TRUE(runUntil([&] { return statusIs(QStringLiteral("Email will be sent to %1!").arg(email)); }));

    // A phone number on the keypad, sent, confirmed.
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Text")));
    PhoneNumberInputView* keypad = nullptr;
    ASSERT_TRUE(runUntil([&] { return entryField() && (keypad = qobject_cast<PhoneNumberInputView*>(platform::ui::inputView(entryField()))); }));
    entryField()->clear();
    keypad->plusButton()->click();
    for (const QChar digit : phoneE164.mid(1)) keypad->numericButtons()[size_t(digit.digitValue())]->click();
    ASSERT_NO_FATAL_FAILURE(tap(onScreen, QStringLiteral("Send")));
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Confirm")));
    ASSERT_TRUE(runUntil([&] { return statusIs(QStringLiteral("A link will be sent to %1!").arg(phoneE164)); }));

    if (online && run.backendHost.isEmpty()) {
        // A service on loopback only: no code that no phone could open, and
        // a tile that says why.
        ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("QR Code")));
        ModalAlert* alert = nullptr;
        ASSERT_TRUE(runUntil([&] {
            alert = qobject_cast<ModalAlert*>(card->presentedViewController());
            return alert && alert->isViewLoaded() && !alert->builtButtons().isEmpty();
        }));
        EXPECT_EQ(alert->bodyString,
                  QStringLiteral("Phones can't open this kiosk's share address: it is reachable from this computer only."));
        alert->builtButtons().first()->click();
        ASSERT_TRUE(runUntil([&] { return !card->presentedViewController(); }));
    } else if (online) {
        // The QR code, scanned off the display, is the session's address.
        ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("QR Code")));
        GuestExperienceQRCodeModal* modal = nullptr;
        QString sessionUrl;
        ASSERT_TRUE(runUntil([&] {
            session->semaphore.wait();
            sessionUrl = session->sessionUrl.value_or(QString());
            session->semaphore.signal();
            modal = qobject_cast<GuestExperienceQRCodeModal*>(card->presentedViewController());
            if (sessionUrl.isEmpty() || !modal || !modal->isViewLoaded() || shownAlpha(modal->view()) < 1.0) return false;
            QWidget* window = screen->window();
            return testsupport::decodedQRTexts(window->screen()->grabWindow(window->winId()).toImage()).contains(sessionUrl);
        })) << "session address: " << sessionUrl.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectSessionPage(sessionUrl));
        auto* close = qobject_cast<RoundShadowCloseButton*>(modal->closeButton());
        ASSERT_TRUE(close);
        close->button()->click();
        ASSERT_TRUE(runUntil([&] { return !card->presentedViewController(); }));
    } else {
        // Offline there is no code to scan.
        EXPECT_FALSE(button(card->view(), QStringLiteral("QR Code")));
    }

    // Done: the next guest's home screen.
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Done")));
    ASSERT_TRUE(runUntil([&] { return shown<GuestExperienceHomeViewController>(run.guest->current) != nullptr; }));
}

// The guest's files, each in the gallery once, and the guest's two sends.
void expectDeliveredOnce(const Delivered& d, const std::shared_ptr<GuestSession>& session) {
    session->semaphore.wait();
    const int files = int(session->filesToUpload.size());
    const QString guestSessionUuid = session->guestSessionUuid;
    session->semaphore.signal();
    EXPECT_EQ(files, 2);
    QStringList paths = d.mediaPathsBySession.value(d.sessionByGuest.value(guestSessionUuid));
    EXPECT_EQ(paths.size(), files) << paths.join(", ").toStdString();
    EXPECT_EQ(paths.removeDuplicates(), 0);
    EXPECT_EQ(d.sendsByGuest.value(guestSessionUuid),
              (QStringList{QStringLiteral("email:") + email, QStringLiteral("sms:") + phoneE164}));
}

}  // namespace

TEST(GuestFlowSharingEndToEnd, AGuestDecoratesSharesPrintsAndScansAndAnOfflineGuestIsSentOnceOnline) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    testsupport::IppEvePrinter printer(QStringLiteral("Booth"));
    ASSERT_TRUE(printer.running()) << printer.failure().toStdString();
    QTemporaryDir seedDir;
    const QString seedFile = writeSharingSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());

    ProgramRun run;
    // In a network namespace of its own the service listens on the network.
    if (qEnvironmentVariableIsSet("TOLVA_E2E_NETNS")) run.backendHost = QStringLiteral("0.0.0.0");
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_NO_FATAL_FAILURE(useLoopbackPrinter(printer, QStringLiteral("Booth")));

    // The first guest, online.
    std::shared_ptr<GuestSession> first;
    ASSERT_NO_FATAL_FAILURE(guestShares(run, printer, true, first));
    std::optional<Delivered> d;
    ASSERT_NO_FATAL_FAILURE(settled(d, 2, 2));
    EXPECT_EQ(d->media, 2);
    EXPECT_EQ(d->sends, 2);
    expectDeliveredOnce(*d, first);
    EXPECT_EQ(printer.keptFiles().size(), 2);

    // The second guest while the backend is unreachable: nothing reaches it
    // until it is back, then everything, once.
    const QString address = run.backend->address();
    ASSERT_NO_FATAL_FAILURE(takeBackendAway(run));
    std::shared_ptr<GuestSession> second;
    ASSERT_NO_FATAL_FAILURE(guestShares(run, printer, false, second));
    EXPECT_EQ(printer.keptFiles().size(), 4);
    ASSERT_TRUE(runUntil([&] { return (d = delivered()).has_value(); }));
    EXPECT_EQ(d->media, 2);
    EXPECT_EQ(d->sends, 2);
    ASSERT_NO_FATAL_FAILURE(bringBackendBack(run, address));
    ASSERT_NO_FATAL_FAILURE(settled(d, 4, 4));
    EXPECT_EQ(d->media, 4);
    EXPECT_EQ(d->sends, 4);
    expectDeliveredOnce(*d, first);
    expectDeliveredOnce(*d, second);
}
