// The event gallery and the sharing station on a display (Xvfb), with the
// program's start-up, the backend service and a printer (ippeveprinter) on
// loopback: a guest's collage is uploaded; the operator opens the cloud
// gallery from the event menu and prints the collage (the printer keeps one
// job); the event is launched again as a sharing station through the
// pre-launch screen, where the collage is picked on the gallery page and
// sent by e-mail: one send in the gallery. The same with two machines: the
// kiosk's own service (tolva-backend on the network), and the station as a
// second program on another machine (a network namespace) against it.
#include "guest/GalleryMediumProducer.h"
#include "guest/GalleryViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guestsession/BrismereUploadV2.h"
#include "Actions/Core/ActionProcessor.h"
#include "model/DeviceSettingsGlobal.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventRehydrationViewController.h"
#include "platform/ui/AlertController.h"
#include "operator/ShareStationPrelaunchViewController.h"
#include "operator/SharingStationRootViewController.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/guest/KeyTestSupport.h"
#include "tests/e2e/LoopbackPrinterSupport.h"
#include "tests/e2e/RemoteServiceSupport.h"
#include "testsupport/StablePort.h"
#include "testsupport/printing/IppEvePrinter.h"
#include "platform/ui/Animation.h"
#include "web/WKViewController.h"
#include "widgets/CollectionView.h"
#include "widgets/UIClosureButton.h"
#include "widgets/WebPageScreen.h"

#include <QAbstractButton>
#include <QScreen>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <unistd.h>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// The web engine shares GL contexts with the widgets: set before the
// application object exists. Its sandbox cannot run as root.
const bool shareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

const QString galleryPath = QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery");

// The number of documents in one of the gallery's collections.
std::optional<int> galleryCount(const QString& collection) {
    struct Answer {
        bool answered = false;
        std::optional<int> count;
    };
    auto answer = std::make_shared<Answer>();
    Gallery::database()->collection(galleryPath + '/' + collection).getDocuments([answer](const auto& snapshot, const auto& error) {
        if (!error && snapshot) answer->count = int(snapshot->documents().size());
        answer->answered = true;
    });
    if (!runUntil([&] { return answer->answered; }, 10000)) return std::nullopt;
    return answer->count;
}

// The guest goes on through the preview's cards and the actions screen's,
// sharing nothing, until the next guest's home screen.
void guestFinishes(ProgramRun& run) {
    ASSERT_TRUE(runUntil([&] {
        if (shown<GuestExperienceHomeViewController>(run.guest->current) && !run.guest->isLoadingNext) return true;
        QWidget* screen = run.guest->current && run.guest->current->isViewLoaded() ? run.guest->current->view() : nullptr;
        for (const QString& name : {QStringLiteral("Choose"), QStringLiteral("Next"), QStringLiteral("Get my photo"), QStringLiteral("Done")})
            if (QAbstractButton* b = button(screen, name)) {
                b->click();
                break;
            }
        return false;
    })) << "state: " << run.guest->state.debugDescription().toStdString();
}

// The seed whose event offers e-mail and print, written into dir.
QString writeSharingSeed(const QTemporaryDir& dir) {
    return writeSeed(dir, seedWithEvent([](QJsonObject& data) {
        QJsonObject settings = data.value("settings").toObject();
        settings.insert("actions", QJsonArray{"email", "print"});
        data.insert("settings", settings);
    }));
}

// A guest's photo and collage reach the gallery: its media once each of the
// session's files is listed and nothing is left to upload. (No upload
// pending is also true before the session hands its files to the queue,
// and between the photo's medium and the collage's.)
void guestUploadsACollage(ProgramRun& run, std::optional<GalleryMedia>& media) {
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    // The guest's session, before a done guest leaves it.
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(guestFinishes(run));
    qsizetype files = 0;
    ASSERT_TRUE(runUntil([&] {
        session->semaphore.wait();
        files = session->filesToUpload.size();
        session->semaphore.signal();
        media = galleryMedia();
        return files == 2 && media && media->paths.size() >= files && actionsPending() == 0;
    })) << "session files: " << files << ", uploads pending: " << actionsPending()
        << ", media: " << (media ? media->paths.join(", ").toStdString() : "none");
}

// The operator's long press on the guest screen opens the event menu.
EventMenuViewController* openEventMenu(ProgramRun& run) {
    LongPressRecognizer* press = nullptr;
    for (LongPressRecognizer* r : run.root->view()->findChildren<LongPressRecognizer*>())
        if (auto* v = qobject_cast<QWidget*>(r->parent()); v && v->isVisible() && r->isEnabled && r->minimumPressDuration >= 1.0) press = r;
    if (!press) {
        ADD_FAILURE() << "no long press to leave the guest screens";
        return nullptr;
    }
    auto* view = qobject_cast<QWidget*>(press->parent());
    QTest::mousePress(view, Qt::LeftButton, {}, view->rect().center());
    EventMenuViewController* menu = nullptr;
    const bool opened = runUntil([&] { return (menu = qobject_cast<EventMenuViewController*>(run.root->presentedViewController())) != nullptr; }, 10000);
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_TRUE(opened) << "no event menu";
    return menu;
}

// The print card of an actions screen prints one copy.
void printOneCopy(GuestExperienceActionsViewController* actions, testsupport::IppEvePrinter& printer, int jobsBefore) {
    ASSERT_NO_FATAL_FAILURE(tap([&] { return actions->view(); }, QStringLiteral("Print"), 30000));
    GuestExperiencePrintCopiesCardViewController* copies = nullptr;
    ASSERT_TRUE(runUntil([&] {
        copies = qobject_cast<GuestExperiencePrintCopiesCardViewController*>(actions->bottomCardContainer()->currentCard.data());
        return copies && copies->printButton() && copies->printButton()->isEnabled();
    }));
    ASSERT_EQ(copies->printCopies, 1);
    copies->printButton()->click();
    ASSERT_TRUE(runUntil([&] { return printer.keptFiles().size() >= jobsBefore + 1; })) << printer.output().toStdString();
}

// From the dashboard, the seeded event is launched as a sharing station
// through the pre-launch screen; the operator takes in the launch check and
// the guest meets the gallery page.
void openStation(ProgramRun& run, SharingStationRootViewController*& station, WKViewController*& page) {
    EventTableViewCell* cell = nullptr;
    ASSERT_TRUE(runUntil([&] {
        run.dashboard = shown<DashboardViewController>(run.root->current);
        if (!run.dashboard || !run.dashboard->eventTVC || run.root->isLoadingNext) return false;
        cell = nullptr;
        for (EventTableViewCell* c : run.dashboard->eventTVC->cells())
            if (c->eventId == QStringLiteral("seed-event")) cell = c;
        return cell != nullptr;
    })) << "state: " << (run.root->lastState ? run.root->lastState->description().toStdString() : "none");
    EventSettingsLaunchChecklistViewController* checklist = nullptr;
    ASSERT_NO_FATAL_FAILURE(run.openLaunchChecklist(cell, checklist));
    ASSERT_TRUE(checklist->segmentControl);
    checklist->segmentControl->setSelectedSegmentIndex(1);
    checklist->segmentChanged(1);
    ASSERT_EQ(checklist->launchButton->text(), QStringLiteral("Open Share Station"));
    checklist->launchButton->click();
    ShareStationPrelaunchViewController* prelaunch = nullptr;
    ASSERT_TRUE(runUntil([&] {
        prelaunch = shown<ShareStationPrelaunchViewController>(run.root->current);
        return prelaunch && prelaunch->shareStationButton && prelaunch->shareStationButton->isVisible() && !run.root->isLoadingNext;
    })) << "state: " << (run.root->lastState ? run.root->lastState->description().toStdString() : "none");
    prelaunch->shareStationButton->click();
    ASSERT_TRUE(runUntil([&] {
        station = shown<SharingStationRootViewController>(run.root->current);
        return station && station->webPage && !run.root->isLoadingNext;
    })) << "state: " << (run.root->lastState ? run.root->lastState->description().toStdString() : "none");
    ASSERT_TRUE(run.root->appRole == AppRole::sharingStation);
    page = qobject_cast<WKViewController*>(station->webPage.data());
    ASSERT_TRUE(page);
    // The launch check first: the operator takes it in.
    ASSERT_NO_FATAL_FAILURE(tap([&] {
        auto* check = qobject_cast<EventRehydrationViewController*>(station->presentedViewController());
        return check ? check->view() : nullptr;
    }, QStringLiteral("OK")));
    ASSERT_TRUE(runUntil([&] { return page->webView()->title() == QStringLiteral("Gallery") && !station->presentedViewController(); }))
        << "title " << page->webView()->title().toStdString();
}

// The guest picks the collage on the gallery page and sends it by e-mail:
// the gallery's "sends" gains one.
void stationSendsTheCollage(ProgramRun& run) {
    SharingStationRootViewController* station = nullptr;
    WKViewController* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openStation(run, station, page));
    ASSERT_TRUE(runUntil([&] {
        if (station->presentedVC) return true;
        page->webView()->page()->runJavaScript(QStringLiteral(
            "var c = media.filter(function (m) { return m.isCollage; })[0];"
            "var t = c && document.getElementById('medium-' + c.id); if (t) t.click();"));
        return runUntil([&] { return station->presentedVC != nullptr; }, 2000);
    }, 30000)) << "no actions screen for the picked medium";
    auto* picked = qobject_cast<GuestExperienceActionsViewController*>(station->presentedVC.data());
    ASSERT_TRUE(picked);
    // Nothing of the page draws over the actions and their card.
    EXPECT_TRUE(runUntil([&] { return page->view()->isHidden(); }, 10000)) << "the page is still shown under the actions";
    const std::optional<int> sendsBefore = galleryCount(QStringLiteral("sends"));
    ASSERT_TRUE(sendsBefore);
    const auto onActions = [&] { return picked->view(); };
    ASSERT_NO_FATAL_FAILURE(tap(onActions, QStringLiteral("Email")));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (QLineEdit* e : picked->view()->findChildren<QLineEdit*>())
            if (e->isVisible()) field = e;
        return field != nullptr;
    }));
    keytest::keyClicks(field, QStringLiteral("guest@example.com"));
    ASSERT_NO_FATAL_FAILURE(tap(onActions, QStringLiteral("Send")));
    ASSERT_NO_FATAL_FAILURE(tap(onActions, QStringLiteral("Confirm")));
    std::optional<int> sends;
    ASSERT_TRUE(runUntil([&] {
        sends = actionsPending() == 0 ? galleryCount(QStringLiteral("sends")) : std::nullopt;
        return sends && *sends > *sendsBefore;
    })) << "pending: " << actionsPending();
    EXPECT_EQ(*sends, *sendsBefore + 1);
}

}  // namespace

TEST(GalleryStationEndToEnd, ACollagePrintedFromTheGalleryAndSentFromTheSharingStation) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    registerWebPageScreen();
    testsupport::IppEvePrinter printer(QStringLiteral("Booth"));
    ASSERT_TRUE(printer.running()) << printer.failure().toStdString();
    QTemporaryDir seedDir;
    const QString seedFile = writeSharingSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_NO_FATAL_FAILURE(useLoopbackPrinter(printer, QStringLiteral("Booth")));

    std::optional<GalleryMedia> media;
    ASSERT_NO_FATAL_FAILURE(guestUploadsACollage(run, media));

    // The operator opens the cloud gallery from the event menu and prints
    // the newest medium, the collage.
    EventMenuViewController* menu = openEventMenu(run);
    ASSERT_TRUE(menu);
    ASSERT_NO_FATAL_FAILURE(tap([&] { return menu->view(); }, QStringLiteral("Gallery Cloud")));
    GalleryViewController* gallery = nullptr;
    ASSERT_TRUE(runUntil([&] {
        gallery = qobject_cast<GalleryViewController*>(run.root->presentedViewController());
        return gallery && gallery->itemCount();
    })) << "no gallery count";
    EXPECT_EQ(gallery->itemCount(), std::optional<int>(int(media->paths.size())));
    // The collage's tile, as its medium says.
    std::optional<int> collage;
    for (int i = 0; i < *gallery->itemCount() && !collage; ++i) {
        std::optional<std::shared_ptr<GuestMediaProducer>> producer;
        gallery->dataSource->mediaProducer(IndexPath{0, i}, [&](std::shared_ptr<GuestMediaProducer> p) { producer = p; });
        ASSERT_TRUE(runUntil([&] { return producer.has_value(); }, 30000));
        if (auto* medium = dynamic_cast<GalleryMediumProducer*>(producer->get()); medium && medium->isCollage()) collage = i;
    }
    ASSERT_TRUE(collage) << "no collage in the gallery";
    QWidget* tile = nullptr;
    ASSERT_TRUE(runUntil([&] {
        CollectionView* grid = gallery->collectionView();
        tile = grid ? grid->cellForItem(IndexPath{0, *collage}) : nullptr;
        return tile && tile->isVisible();
    })) << "no gallery tile";
    QTest::mouseClick(gallery->collectionView()->viewport(), Qt::LeftButton, {}, tile->geometry().center());
    GuestExperienceActionsViewController* actions = nullptr;
    ASSERT_TRUE(runUntil([&] {
        actions = qobject_cast<GuestExperienceActionsViewController*>(gallery->presentedViewController());
        return actions && actions->isViewLoaded();
    })) << "no actions screen over the gallery";
    ASSERT_NO_FATAL_FAILURE(printOneCopy(actions, printer, 0));
    EXPECT_EQ(printer.keptFiles().size(), 1);

    // Done with the actions and the gallery; back to the event's settings,
    // and the event again as a sharing station.
    ASSERT_NO_FATAL_FAILURE(tap([&] { return actions->view(); }, QStringLiteral("Done")));
    ASSERT_TRUE(runUntil([&] { return !gallery->presentedViewController(); }));
    gallery->closeButton()->button()->click();
    ASSERT_TRUE(runUntil([&] { return !run.root->presentedViewController(); }));
    menu = openEventMenu(run);
    ASSERT_TRUE(menu);
    // The operator leaves the event with the device's exit passcode.
    ASSERT_TRUE(Current::deviceSettingsGlobal());
    DeviceSettingsGlobal global = *Current::deviceSettingsGlobal();
    global.exitEventPasscode = QStringLiteral("2468");
    Current::setDeviceSettingsGlobal(global);
    ASSERT_NO_FATAL_FAILURE(tap([&] { return menu->view(); }, QStringLiteral("Back to Event Settings")));
    platform::ui::AlertController* passcode = nullptr;
    ASSERT_TRUE(runUntil([&] {
        passcode = qobject_cast<platform::ui::AlertController*>(menu->presentedViewController());
        return passcode && !passcode->textFields().isEmpty();
    }));
    passcode->textFields().first()->setText(QStringLiteral("2468"));
    ASSERT_NO_FATAL_FAILURE(tap([&] { return passcode->view(); }, QStringLiteral("OK")));

    ASSERT_NO_FATAL_FAILURE(stationSendsTheCollage(run));
    EXPECT_EQ(printer.keptFiles().size(), 1);
}

namespace {

// The page's answer to a script, within a bound.
QVariant evaluate(WKViewController* page, const QString& script) {
    std::optional<QVariant> answer;
    page->webView()->page()->runJavaScript(script, [&answer](const QVariant& v) { answer = v; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 10000)) << script.toStdString();
    return answer.value_or(QVariant());
}

// What the display shows of the page element with this id: its pixels as
// the X server has them, empty while the element is not laid out.
QImage shownElement(WKViewController* page, const QString& id) {
    const QJsonObject box = QJsonDocument::fromJson(evaluate(page, QStringLiteral(
        "var e = document.getElementById('%1'); var r = e && !e.hidden && e.getBoundingClientRect();"
        "JSON.stringify(r && r.width > 0 ? {x: r.x, y: r.y, w: r.width, h: r.height} : {})").arg(id)).toString().toUtf8()).object();
    if (box.isEmpty()) return {};
    QWidget* view = page->webView();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(view->window()->winId()).toImage();
    const QPoint origin = view->mapTo(view->window(), QPoint(0, 0));
    const QRect inView = QRectF(box.value("x").toDouble(), box.value("y").toDouble(), box.value("w").toDouble(), box.value("h").toDouble())
                             .toAlignedRect()
                             .intersected(view->rect());
    return screen.copy(inView.translated(origin));
}

int pixelsWhere(const QImage& image, const std::function<bool(QColor)>& test) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

}  // namespace

// The station as a guest meets it: an empty gallery says so on the display;
// a photo another kiosk uploads to the service after the page loaded shows on
// it within seconds, with no reload.
TEST(GalleryStationPage, TheEmptyGallerySaysSoAndAPhotoUploadedLaterShowsWithinSeconds) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    registerWebPageScreen();
    QTemporaryDir seedDir;
    const QString seedFile = writeSharingSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    SharingStationRootViewController* station = nullptr;
    WKViewController* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openStation(run, station, page));

    // The page's load ends (the cover over it goes) within the station's
    // request time-out: on a loaded machine that takes well over ten seconds.
    ASSERT_TRUE(runUntil([&] { return !page->cover(); }, int(SharingStationRootViewController::requestTimeoutSeconds * 1000)))
        << "the page did not finish loading";
    // The empty gallery's words, drawn dark on the page's grey.
    QImage empty;
    ASSERT_TRUE(runUntil([&] {
        empty = shownElement(page, QStringLiteral("empty"));
        return !empty.isNull() && pixelsWhere(empty, [](QColor c) { return c.lightness() < 140; }) > 100;
    }, 20000)) << "no empty-gallery text on the display (" << empty.width() << "x" << empty.height() << ", saved as "
                  << (empty.save(QDir::temp().filePath("station-empty.png")) ? QDir::temp().filePath("station-empty.png").toStdString() : "-")
                  << "; the page's cover: " << (page->cover() ? "alpha " + std::to_string(platform::ui::displayedAlpha(page->cover())) : "gone")
                  << ", the web view's effect: " << (page->webView()->graphicsEffect() ? "yes" : "none") << ")";
    EXPECT_EQ(evaluate(page, QStringLiteral("document.getElementById('empty').textContent")).toString(),
              QStringLiteral("No photos yet. Photos and videos taken at the event appear here."));
    EXPECT_EQ(pixelsWhere(empty, [](QColor c) { return c == QColor(Qt::white); }), 0) << "a plain white page";

    // Another kiosk's photo, all blue, reaches the service.
    QTemporaryDir files;
    const QString photo = files.filePath("KIOSK2_1.jpg");
    QImage blue(640, 480, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(photo, "JPEG", 95));
    BrismereUploadV2::Input in;
    in.eventId = QStringLiteral("seed-event");
    in.tenantId = QStringLiteral("seed-tenant");
    in.galleryId = QStringLiteral("seed-gallery");
    in.filenameNoPathNoExtension = QStringLiteral("KIOSK2_1");
    in.width = 640;
    in.height = 480;
    in.guestSessionUuid = QStringLiteral("KIOSK2-GUEST");
    in.deviceIdCount = 2;
    in.eventName = QStringLiteral("Seed event");
    const auto upload = BrismereUploadV2::make(in, photo, QUuid::createUuid());
    std::optional<Actions::ActionProcessor::ActionRunResult> uploaded;
    Actions::ActionProcessor::shared()->run(upload, {}, [&](auto r) { uploaded = r; });
    ASSERT_TRUE(runUntil([&] { return uploaded.has_value(); }, 30000));
    ASSERT_EQ(*uploaded, Actions::ActionProcessor::ActionRunResult::executedWithSuccess);
    ASSERT_TRUE(upload->output().mediaId);
    const QString tile = QStringLiteral("medium-") + *upload->output().mediaId;

    // Its tile shows blue on the display within seconds; the empty text has gone.
    QImage shown;
    ASSERT_TRUE(runUntil([&] {
        shown = shownElement(page, tile);
        return !shown.isNull() && pixelsWhere(shown, [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }) >
                                      shown.width() * shown.height() / 2;
    }, 20000)) << "the new photo did not show on the station; the page's tiles: "
                  << evaluate(page, QStringLiteral("JSON.stringify(Array.prototype.map.call(document.querySelectorAll('.medium'), function (t) {"
                                                   " return [t.id, t.getAttribute('src') || '', t.complete, t.naturalWidth, t.getBoundingClientRect().width]; }))"))
                         .toString()
                         .toStdString()
                  << ", the page's list: " << evaluate(page, QStringLiteral("JSON.stringify(media.map(function (m) { return m.id; }))")).toString().toStdString();
    EXPECT_TRUE(shownElement(page, QStringLiteral("empty")).isNull());
}

namespace {

// What the station's process is told of the kiosk's service.
constexpr const char* stationServiceVariable = "TOLVA_E2E_STATION_SERVICE";

// The sharing station: this binary again, as a program of its own with its
// own data folder, on the other machine (the namespace the run names for
// it, else this one).
struct StationProcess {
    QTemporaryDir home;
    QProcess process;

    void start(const ServiceProcess& service) {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVA_TEST_HOME", home.path());
        environment.insert(stationServiceVariable, service.address);
        environment.insert("TOLVA_E2E_STATION_FINGERPRINT", service.fingerprint);
        environment.insert("TOLVA_E2E_STATION_EMAIL", service.email);
        environment.insert("TOLVA_E2E_STATION_PASSWORD", service.password);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        startOnMachine(process, qEnvironmentVariable("TOLVA_E2E_SERVICE_NETNS"), QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=GalleryStationOnAnotherMachine.*")});
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
    }
    ~StationProcess() {
        process.kill();
        process.waitForFinished(10000);
    }
};

}  // namespace

// Two machines: the camera kiosk runs the backend service and the program; a
// guest's collage taken there is picked on the sharing station, a second
// program in its own network namespace and data folder against the kiosk's
// service, and sent by e-mail once.
TEST(GalleryStationTwoMachines, AGuestsCollageTakenOnTheKioskIsPickedOnTheStationAndSentOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    QTemporaryDir seedDir;
    const QString seedFile = writeSharingSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());
    // The kiosk's service, on the kiosk's own address.
    ServiceProcess service;
    service.netns.clear();
    const QString host = qEnvironmentVariableIsSet("TOLVA_E2E_KIOSK_HOST") ? qEnvironmentVariable("TOLVA_E2E_KIOSK_HOST") : QStringLiteral("127.0.0.1");
    ASSERT_NO_FATAL_FAILURE(service.start(host, testsupport::stableServicePort(), seedFile));
    ASSERT_TRUE(writeEnvironmentFiles(service.address));

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    ASSERT_NO_FATAL_FAILURE(run.signInAs(service.email, service.password));
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    std::optional<GalleryMedia> media;
    ASSERT_NO_FATAL_FAILURE(guestUploadsACollage(run, media));
    const std::optional<int> sendsBefore = galleryCount(QStringLiteral("sends"));
    ASSERT_TRUE(sendsBefore);

    StationProcess station;
    ASSERT_NO_FATAL_FAILURE(station.start(service));
    ASSERT_TRUE(runUntil([&] { return station.process.state() == QProcess::NotRunning; }, 360000)) << "the station did not end";
    EXPECT_EQ(station.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.process.exitCode(), 0) << "the station's run failed or was skipped (its output is above)";
    // The kiosk sees the station's one send in the gallery.
    const std::optional<int> sends = galleryCount(QStringLiteral("sends"));
    ASSERT_TRUE(sends);
    EXPECT_EQ(*sends, *sendsBefore + 1);
}

// The station's side of the run above, in its own process: it signs in to
// the kiosk's service (pinning the certificate the service printed) and
// sends the collage it picks.
TEST(GalleryStationOnAnotherMachine, TheStationSignsInToTheKiosksServiceAndSendsThePickedCollage) {
    const QString address = qEnvironmentVariable(stationServiceVariable);
    if (address.isEmpty()) GTEST_SKIP() << "run by GalleryStationTwoMachines as the station's process";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    registerWebPageScreen();
    ASSERT_TRUE(writeEnvironmentFiles(address));
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.startRemote());
    ASSERT_NO_FATAL_FAILURE(run.signInAs(qEnvironmentVariable("TOLVA_E2E_STATION_EMAIL"), qEnvironmentVariable("TOLVA_E2E_STATION_PASSWORD")));
    ASSERT_NO_FATAL_FAILURE(stationSendsTheCollage(run));
    // The page and the sends trusted the certificate the service printed.
    EXPECT_EQ(pinnedFingerprint(address), qEnvironmentVariable("TOLVA_E2E_STATION_FINGERPRINT"));
}
