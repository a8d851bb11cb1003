#pragma once
// The whole program on a display (Xvfb) for the end-to-end runs: its
// start-up as main() runs it on real time, the seed and the backend service
// on loopback, and the operator's and guest's steps up to the review of a
// photo taken by the synthetic camera.
#include "Actions/Core/ActionProcessor.h"
#include "testsupport/LeftoverWork.h"
#include "Actions/Core/ActionProgress.h"
#include "shell/AppDelegate.h"
#include "services/AppState.h"
#include "shell/ProgramStart.h"
#include "shell/RootViewController.h"
#include "shell/CompositionRoot.h"
#include "assets/DownloadManager.h"
#include "capture/AppleCamera.h"
#include "backend/EmbeddedBackend.h"
#include "operator/SignInViewController.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceDudidEzorurionCard.h"
#include "guest/GuestExperienceFilterCard.h"
#include "guest/GuestExperienceStickerSelectionCard.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/GuestPlaceholderCard.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceTakeMoreCardViewController.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/GuestSession.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "operator/DashboardViewController.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsLaunchChecklistViewController.h"
#include "operator/EventSettingsPages.h"
#include "operator/EventTableViewCell.h"
#include "operator/EventTableViewController.h"
#include "widgets/ViewFactory.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "testsupport/TestEnvironment.h"
#include "tests/e2e/PictureDifference.h"
#include "tests/shell/SeededLaunchSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <QDir>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace tolva::e2e {

using seededlaunch::at;
using seededlaunch::runUntil;

// The seeded gallery's media as the gallery store holds them: the stored
// file of each medium, and the gallery's own count of media.
struct GalleryMedia {
    QStringList paths;
    qint64 mediaCount = 0;
};
inline std::optional<GalleryMedia> galleryMedia() {
    const QString gallery = QStringLiteral("tenants-v1/seed-tenant/galleries/seed-gallery");
    std::optional<GalleryMedia> found;
    int answers = 0;
    GalleryMedia media;
    bool failed = false;
    Gallery::database()->collection(gallery + QStringLiteral("/media")).getDocuments([&](const auto& snapshot, const auto& error) {
        if (error || !snapshot) failed = true;
        else
            for (const auto& document : snapshot->documents()) media.paths << document.data().value("path").toString();
        ++answers;
    });
    Gallery::database()->document(gallery).getDocument([&](const auto& snapshot, const auto& error) {
        if (error || !snapshot) failed = true;
        else media.mediaCount = snapshot->data().value("mediaCount").toLongLong();
        ++answers;
    });
    if (!runUntil([&] { return answers == 2; }, 10000) || failed) return std::nullopt;
    media.paths.sort();
    return media;
}

// The seed of scripts/seed with the seeded event's data changed by `change`
// (empty when it cannot be read).
inline QJsonObject seedWithEvent(const std::function<void(QJsonObject& data)>& change) {
    QFile in(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"));
    if (!in.open(QIODevice::ReadOnly)) return {};
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray documents = seed.value("documents").toArray();
    for (int i = 0; i < documents.size(); ++i) {
        QJsonObject doc = documents[i].toObject();
        if (doc.value("path").toString() != QStringLiteral("events-v1/seed-event")) continue;
        QJsonObject data = doc.value("data").toObject();
        change(data);
        doc.insert("data", data);
        documents[i] = doc;
    }
    seed.insert("documents", documents);
    return seed;
}

// Writes `seed` into `dir` with those of its files that scripts/seed holds
// (the others are the caller's): the seed file, or empty when it cannot.
inline QString writeSeed(const QTemporaryDir& dir, const QJsonObject& seed) {
    const QString source = QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/");
    if (seed.isEmpty()) return {};
    for (const auto& file : seed.value("files").toArray()) {
        const QString name = file.toObject().value("file").toString();
        if (QFile::exists(source + name) && !QFile::copy(source + name, dir.filePath(name))) return {};
    }
    QFile out(dir.filePath("seed.json"));
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(seed).toJson());
    return out.fileName();
}

// The seed with its event offering photos and GIFs (of five photos), the
// countdown `countdownSeconds` long and the usual ways to share, written
// into `dir`.
inline QString photoAndGifSeed(const QTemporaryDir& dir, int countdownSeconds) {
    return writeSeed(dir, seedWithEvent([countdownSeconds](QJsonObject& data) {
        data.insert("settings", QJsonObject{{"captureTypes", QJsonArray{"photo", "gif"}},
                                            {"countdownTimer", countdownSeconds},
                                            {"soundEnabled", true},
                                            {"actions", QJsonArray{"email", "sms", "qrCode"}},
                                            {"gifNumberOfFrames", 5},
                                            {"brismereEnabled", true}});
    }));
}

// The uploads and sends the action processor still has to finish.
inline qint64 actionsPending() {
    const auto processor = Actions::ActionProcessor::shared();
    if (!processor || !processor->progress()) return -1;
    return std::max<qint64>(0, processor->progress()->totalUnitCount() - processor->progress()->completedUnitCount());
}

// The seeded template's placement: the photo filling the 1200 x 1800 canvas
// (aspect fill, white behind) and the seed's frame over it.
inline QImage seededTemplateComposition(const QImage& photo) {
    QImage canvas(1200, 1800, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(platform::ui::placeContent(QSizeF(photo.size()), QRectF(canvas.rect()), platform::ui::ContentMode::aspectFill),
                photo);
    p.drawImage(QRectF(canvas.rect()), QImage(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/template-frame.png")));
    p.end();
    return canvas;
}

// What the display shows of `content` (the review card's picture, fitted)
// against `expected`: the mean difference once the window's paint has
// reached it (255 when it cannot be grabbed), and the reference it was
// compared with. Kept for a look by hand when they differ.
struct ShownDifference {
    double difference = 255;
    QImage reference;
};
inline ShownDifference shownDifference(const std::function<QWidget*()>& content, const QImage& expected,
                                      double tolerance = 12.0) {
    ShownDifference shown;
    QImage screenshot;
    QPointer<QWidget> window;
    // The picture is looked up at each try: a reload of the preview replaces it.
    waitForCondition([&] {
        QWidget* shownContent = content();
        if (!shownContent || platform::ui::displayedAlpha(shownContent) != 1.0) return false;
        window = shownContent->window();
        const QRect shownRect = platform::ui::placeContent(QSizeF(expected.size()),
                                                           QRectF(QPointF(0, 0), QSizeF(shownContent->size())),
                                                           platform::ui::ContentMode::aspectFit)
                                    .toAlignedRect()
                                    .adjusted(2, 2, -2, -2);
        const QPoint origin = shownContent->mapTo(window, shownRect.topLeft());
        shown.reference = expected.scaled(shownRect.size().grownBy(QMargins(2, 2, 2, 2)), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation)
                              .copy(QRect(QPoint(2, 2), shownRect.size()));
        screenshot = window->screen()
                         ->grabWindow(window->winId(), origin.x(), origin.y(), shownRect.width(), shownRect.height())
                         .toImage();
        shown.difference = screenshot.size() == shownRect.size() ? meanDifference(screenshot, shown.reference) : 255;
        return shown.difference < tolerance;
    }, 10000);
    if (shown.difference >= tolerance) {
        const QString dir = QDir::tempPath();
        screenshot.save(dir + QStringLiteral("/tolva-e2e-review-shown.png"));
        shown.reference.save(dir + QStringLiteral("/tolva-e2e-review-expected.png"));
        if (window) window->screen()->grabWindow(window->winId()).save(dir + QStringLiteral("/tolva-e2e-window.png"));
    }
    return shown;
}

// The session's photo file (not its composition).
inline GuestSessionFile::Ptr sessionPhoto(const std::shared_ptr<GuestSession>& session) {
    GuestSessionFile::Ptr photo;
    session->semaphore.wait();
    for (const auto& f : session->filesToUpload)
        if (f && !f->isCollage) photo = f;
    session->semaphore.signal();
    return photo;
}

// The review card shows the photo placed in the seeded template, not only the frame.
inline void expectReviewShowsComposition(const std::function<QWidget*()>& content, const QImage& photo) {
    const ShownDifference review = shownDifference(content, seededTemplateComposition(photo));
    ASSERT_FALSE(review.reference.isNull()) << "no review picture was shown";
    EXPECT_LT(review.difference, 12.0) << "the review differs from the template's placement";
    // The centre shows the photo.
    const QImage blank = seededTemplateComposition(QImage(photo.size(), QImage::Format_RGB32));
    EXPECT_GT(meanDifference(review.reference, blank.scaled(review.reference.size())), 1.0);
}

// Each of the session's files reaches the seeded gallery exactly once, and
// nothing is left to upload.
inline void expectEachFileInTheGalleryOnce(int files) {
    std::optional<GalleryMedia> media;
    ASSERT_TRUE(runUntil([&] {
        media = actionsPending() == 0 ? galleryMedia() : std::nullopt;
        return media && media->paths.size() >= files;
    }, 60000)) << "uploads pending: " << actionsPending() << ", media: " << (media ? media->paths.join(", ").toStdString() : "none");
    EXPECT_EQ(media->paths.size(), files) << media->paths.join(", ").toStdString();
    EXPECT_EQ(media->paths.removeDuplicates(), 0);
    EXPECT_EQ(media->mediaCount, files);
}

// What one guest saw, from painted frames: seconds between the moments, and
// since the process started for the program's first frames.
struct GuestMomentsSeen {
    std::optional<double> tapToFlash, flashToStoredPhoto, storedPhotoToReview, windowShown, attractScreen;
};

inline GuestMomentsSeen guestMomentsSince(std::chrono::steady_clock::time_point since) {
    using platform::ui::PaintMoments;
    GuestMomentsSeen seen;
    seen.tapToFlash = PaintMoments::between(guestMoments::tap, guestMoments::flash, since);
    if (const auto tap = PaintMoments::first(guestMoments::tap, since)) {
        seen.flashToStoredPhoto = PaintMoments::between(guestMoments::flash, guestMoments::storedPhoto, tap->at);
        seen.storedPhotoToReview = PaintMoments::between(guestMoments::storedPhoto, guestMoments::review, tap->at);
    }
    const auto start = PaintMoments::processStart();
    if (const auto w = PaintMoments::first(guestMoments::windowShown)) seen.windowShown = PaintMoments::seconds(start, w->at);
    if (const auto a = PaintMoments::first(guestMoments::attractScreen))
        seen.attractScreen = PaintMoments::seconds(start, a->at);
    return seen;
}

inline QString secondsText(std::optional<double> s) { return s ? QString::number(*s, 'f', 3) + " s" : QStringLiteral("none"); }

// Printed for the record of a run (stdout, beside the test's own lines).
inline void printGuestMoments(const QString& who, const GuestMomentsSeen& seen) {
    std::printf("[moments] %s: tap to flash %s, flash to stored photo %s, stored photo to review %s; "
                "since process start: window shown %s, attract screen %s\n",
                qUtf8Printable(who), qUtf8Printable(secondsText(seen.tapToFlash)),
                qUtf8Printable(secondsText(seen.flashToStoredPhoto)), qUtf8Printable(secondsText(seen.storedPhotoToReview)),
                qUtf8Printable(secondsText(seen.windowShown)), qUtf8Printable(secondsText(seen.attractScreen)));
    std::fflush(stdout);
}

inline std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The alpha a widget is shown with: its own and its ancestors'.
inline double shownAlpha(const QWidget* w) {
    double a = 1;
    for (; w; w = w->parentWidget()) a *= platform::ui::displayedAlpha(w);
    return a;
}

// A button one can tap: shown, enabled, named (accessible name or title).
inline QAbstractButton* button(QWidget* in, const QString& name) {
    if (!in) return nullptr;
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
        if ((b->accessibleName() == name || b->text() == name) && b->isVisible() && b->isEnabled() && shownAlpha(b) == 1.0)
            return b;
    return nullptr;
}

// The names of the buttons one can tap, for a failure's message.
inline std::string buttonNames(QWidget* in) {
    QStringList names;
    if (in)
        for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isEnabled() && shownAlpha(b) == 1.0) names << (b->accessibleName().isEmpty() ? b->text() : b->accessibleName());
    return names.join(", ").toStdString();
}

// Waits for the named button and taps it.
inline void tap(const std::function<QWidget*()>& in, const QString& name, int ms = 90000) {
    QAbstractButton* found = nullptr;
    ASSERT_TRUE(runUntil([&] { return (found = button(in(), name)) != nullptr; }, ms))
        << "no button " << name.toStdString() << " among " << buttonNames(in());
    found->click();
}

template <class T>
T* shown(platform::ui::ViewController* screen) {
    return screen ? qobject_cast<T*>(screen) : nullptr;
}

// One run of the program. Each step asserts; callers wrap them in
// ASSERT_NO_FATAL_FAILURE.
struct ProgramRun {
    // The seed of scripts/seed unless another seed file is given.
    void start(const QString& seedFile = QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json")) {
        testsupport::TestEnvironment::setFreshStateMaker(nullptr);
        environment.emplace(testsupport::TestEnvironment::Time::real);
        context.emplace(programContextOptions());
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        if (!backendHost.isEmpty()) platform::Defaults::standard().setValue(EmbeddedBackend::hostKey, backendHost);
        delegate.emplace();
        ASSERT_TRUE(CompositionRoot::startProgram(*delegate));
        const auto app = platform::cloud::CloudApp::instance();
        ASSERT_TRUE(app);
        const auto galleries = Gallery::database();
        ASSERT_TRUE(galleries);
        seed = platform::cloud::loadSeed(seedFile, app->options().projectID, {},
                                         platform::cloud::Database::database()->store(), galleries->store());
        ASSERT_TRUE(seed.ok) << seed.message.toStdString();
        backend = EmbeddedBackend::start();
        ASSERT_TRUE(backend);
        root = RootViewController::shared();
        ASSERT_TRUE(root);
    }

    // The program whose environment files name a backend service that
    // holds the seed (the caller sets seed's e-mail and password).
    void startRemote() {
        testsupport::TestEnvironment::setFreshStateMaker(nullptr);
        environment.emplace(testsupport::TestEnvironment::Time::real);
        context.emplace(programContextOptions());
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        delegate.emplace();
        ASSERT_TRUE(CompositionRoot::startProgram(*delegate));
        ASSERT_TRUE(platform::cloud::CloudApp::instance());
        ASSERT_FALSE(platform::cloud::CloudApp::instance()->options().serviceAddress.isEmpty());
        backend = EmbeddedBackend::start();
        ASSERT_TRUE(backend);
        root = RootViewController::shared();
        ASSERT_TRUE(root);
    }

    // The operator signs in with the seeded account.
    void signIn() {
        ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::signInStart) && !root->isLoadingNext && root->current; }));
        auto* screen = shown<SignInViewController>(root->current);
        ASSERT_TRUE(screen);
        screen->providerButton()->click();
        screen->emailField()->setText(seed.email);
        screen->submitEmail();
        ASSERT_TRUE(runUntil([&] { return screen->page() == SignInViewController::Page::password; }));
        screen->passwordField()->setText(seed.password);
        screen->submitPassword();
    }

    // The operator signs in with the account a backend service's seed printed.
    void signInAs(const QString& email, const QString& password) {
        seed.email = email;
        seed.password = password;
        signIn();
    }

    // The event's settings from its cell, Launch Event on the capture page,
    // and the launch checklist once it may launch.
    void openLaunchChecklist(EventTableViewCell* cell, EventSettingsLaunchChecklistViewController*& checklist) {
        cell->wholeCellButtonPressed();
        CardContainerViewController* settings = dashboard->rightCardContainer();
        UITabBarControllerAdjustableHeight* tabs = nullptr;
        ASSERT_TRUE(runUntil([&] { return (tabs = shown<UITabBarControllerAdjustableHeight>(settings->currentCard)) != nullptr; }));
        tabs->tabBar()->setCurrentIndex(1);
        auto* capturePage = qobject_cast<EventSettingsCaptureViewController*>(tabs->viewControllers().value(1));
        ASSERT_TRUE(capturePage);
        QPushButton* launch = nullptr;
        ASSERT_TRUE(runUntil([&] {
            launch = capturePage->contentView ? capturePage->contentView->findChild<QPushButton*>("Launch Event") : nullptr;
            return launch && launch->isVisible();
        }));
        launch->click();
        ASSERT_TRUE(runUntil([&] {
            checklist = shown<EventSettingsLaunchChecklistViewController>(settings->currentCard);
            return checklist && checklist->launchButton && checklist->launchButton->isEnabled() && checklist->errorStrings.isEmpty();
        })) << (checklist ? checklist->errorStrings.join(" | ").toStdString() : "no checklist");
    }

    // The seeded event's settings, then Launch Event through the checklist;
    // the guest flow's home screen appears.
    void launchSeededEvent() {
        EventTableViewCell* cell = nullptr;
        ASSERT_TRUE(runUntil([&] {
            dashboard = shown<DashboardViewController>(root->current);
            if (!dashboard || !dashboard->eventTVC) return false;
            cell = nullptr;
            for (EventTableViewCell* c : dashboard->eventTVC->cells())
                if (c->eventId == QStringLiteral("seed-event")) cell = c;
            return cell != nullptr;
        }));
        EventSettingsLaunchChecklistViewController* checklist = nullptr;
        ASSERT_NO_FATAL_FAILURE(openLaunchChecklist(cell, checklist));
        checklist->launchButton->click();
        ASSERT_TRUE(runUntil([&] {
            guest = shown<GuestExperienceRootViewController>(root->current);
            home = guest ? shown<GuestExperienceHomeViewController>(guest->current) : nullptr;
            return home && !guest->isLoadingNext && home->appeared;
        })) << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");
    }

    // The capture type's button on the home screen's card: the one named
    // `captureType` (its accessible name), else the first.
    static UIClosureButton* captureTypeButton(QWidget* card, const QString& captureType) {
        if (captureType.isEmpty()) return qobject_cast<UIClosureButton*>(viewWithTag(card, 3));
        for (UIClosureButton* b : card->findChildren<UIClosureButton*>())
            if (b->accessibleName() == captureType) return b;
        return nullptr;
    }

    // A guest starts (appearing wakes the home screen and its card opens by
    // itself; on the attract screen the guest taps), picks the capture type
    // (the first offered unless named), presses the shutter button, and the
    // synthetic camera's photo or recording reaches the preview screen.
    void takePhoto(const QString& captureType = {}) {
        using HomeState = GuestExperienceHomeViewController::State;
        // The home screen in force (the next guest's after a guest is done).
        ASSERT_TRUE(runUntil([&] {
            guest = shown<GuestExperienceRootViewController>(root->current);
            home = guest ? shown<GuestExperienceHomeViewController>(guest->current) : nullptr;
            return home && !guest->isLoadingNext && home->appeared;
        }));
        ASSERT_TRUE(runUntil([&] { return home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing; }));
        if (home->state() == HomeState::cardClosed) {
            ASSERT_TRUE(home->tapShouldBegin());
            home->tapped();
        }
        UIClosureButton* start = nullptr;
        ASSERT_TRUE(runUntil([&] {
            platform::ui::ViewController* card = home->bottomCardContainer()->currentCard;
            start = card && card->isViewLoaded() ? captureTypeButton(card->view(), captureType) : nullptr;
            return start && start->isVisible() && start->isEnabled();
        }));
        start->click();
        // "Ready? Touch to start!"
        ASSERT_TRUE(runUntil([&] {
            return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
                   home->shutterButton->isEnabled();
        }));
        home->shutterButton->click();
        ASSERT_TRUE(runUntil([&] { return guest->state == GuestExperienceRootViewController::GuestState::capture(); }));
        ASSERT_TRUE(runUntil([&] {
            preview = guest->state == GuestExperienceRootViewController::GuestState::preview() && !guest->isLoadingNext
                          ? qobject_cast<GuestExperiencePreviewViewController*>(guest->current)
                          : nullptr;
            return preview && preview->bottomCardContainer()->currentCard;
        })) << "state: " << guest->state.debugDescription().toStdString();
    }

    // The review card's picture (view 100) as the preview shows it now; a
    // reload of the preview (the scene step's, say) replaces it.
    QWidget* shownReview() const {
        if (!(guest->state == GuestExperienceRootViewController::GuestState::preview()) || guest->isLoadingNext) return nullptr;
        if (!guest->current || !guest->current->isViewLoaded()) return nullptr;
        QWidget* shown = viewWithTag(guest->current->view(), 100);
        return shown && shown->isVisible() && shown->width() > 0 ? shown : nullptr;
    }

    // The looks step of the preview: the review card's picture shown once
    // its fade-in has ended, and the guest session with its photo.
    void waitForReview() {
        ASSERT_TRUE(runUntil([&] {
            QWidget* shown = shownReview();
            return shown && platform::ui::displayedAlpha(shown) == 1.0;
        })) << "state: " << guest->state.debugDescription().toStdString();
        session = Current::guestSession();
        ASSERT_TRUE(session);
        const GuestSessionFile::Ptr photoFile = sessionPhoto(session);
        ASSERT_TRUE(photoFile);
        photo = QImage(photoFile->url.toLocalFile());
        ASSERT_FALSE(photo.isNull());
    }

    // The program is switched off before the test's context goes: the
    // camera and its frames stop, the work they started ends and the
    // window closes.
    ~ProgramRun() {
        if (const auto camera = Current::camera()) {
            camera->stop();
            for (int i = 0; i < 3; ++i) {
                Current::cameraControlQueue()->sync([] {});
                auto done = std::make_shared<std::atomic<bool>>(false);
                camera->outputQueue()->async([done] { *done = true; });
                runUntil([&] { return done->load(); }, 5000);
            }
        }
        // Movies and pictures the guests' sessions are still making end
        // while the program's state is there for them.
        testsupport::settleSentWork(std::chrono::seconds(60));
        // The window closes with its screens and what animates them.
        session.reset();
        root = nullptr;
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::optional<testsupport::TestEnvironment> environment;
    std::optional<AppContext> context;
    std::optional<AppDelegate> delegate;
    platform::cloud::SeedResult seed;
    std::unique_ptr<EmbeddedBackend> backend;
    // The address the program's backend service listens on; empty: loopback.
    QString backendHost;
    RootViewController* root = nullptr;
    DashboardViewController* dashboard = nullptr;
    GuestExperienceRootViewController* guest = nullptr;
    GuestExperienceHomeViewController* home = nullptr;
    GuestExperiencePreviewViewController* preview = nullptr;
    std::shared_ptr<GuestSession> session;
    QImage photo;
};

// A wait of a run until its condition holds (false once it gave up): the
// main loop on real time, or the test clock moved by a test that drives it.
using Wait = std::function<bool(const std::function<bool()>&)>;

// From the preview on, as the guest taps: the look chosen, past the
// stickers and the take-more card where the event has them: the share card,
// done loading.
inline void goToShareCard(ProgramRun& run, const Wait& wait, GuestExperienceActionsCardViewController*& share) {
    ASSERT_TRUE(wait([&] {
        run.preview = run.guest->state == GuestExperienceRootViewController::GuestState::preview() && !run.guest->isLoadingNext
                          ? qobject_cast<GuestExperiencePreviewViewController*>(run.guest->current)
                          : nullptr;
        return run.preview && run.preview->bottomCardContainer()->currentCard;
    })) << "no preview; state " << run.guest->state.debugDescription().toStdString();
    // Gone with the preview once the actions screen shows.
    QPointer<CardContainerViewController> cards = run.preview->bottomCardContainer();
    const auto current = [&]() -> platform::ui::ViewController* { return cards ? cards->currentCard.data() : nullptr; };
    QAbstractButton* choose = nullptr;
    // The scene step comes first when the segmentation finds a person in the
    // photo (the camera's pictures hold none, but a frame can look like one):
    // the guest takes the first scene. An event with neither looks nor
    // stickers shows the photo alone, which the guest takes as it is.
    bool sceneChosen = false, reviewed = false;
    ASSERT_TRUE(wait([&] {
        if (shown<GuestExperienceActionsViewController>(run.guest->current)) return true;
        if (auto* scenes = qobject_cast<GuestExperienceDudidEzorurionCard*>(current()); scenes && !sceneChosen)
            if (QAbstractButton* take = button(scenes->view(), QStringLiteral("Choose"))) {
                sceneChosen = true;
                take->click();
                return false;
            }
        if (auto* review = qobject_cast<GuestExperienceReviewOnlyCard*>(current()); review && !reviewed)
            if (QAbstractButton* good = button(review->view(), QStringLiteral("Looks good"))) {
                reviewed = true;
                good->click();
                return false;
            }
        auto* looks = qobject_cast<GuestExperienceFilterCard*>(current());
        choose = looks ? button(looks->view(), QStringLiteral("Choose")) : nullptr;
        return choose || qobject_cast<GuestExperienceStickerSelectionCard*>(current());
    })) << "no looks card";
    if (choose) choose->click();
    // The looks lead to the stickers or straight to the actions screen.
    GuestExperienceStickerSelectionCard* stickers = nullptr;
    ASSERT_TRUE(wait([&] {
        if (shown<GuestExperienceActionsViewController>(run.guest->current)) return true;
        stickers = qobject_cast<GuestExperienceStickerSelectionCard*>(current());
        return stickers && button(stickers->view(), QStringLiteral("Next"));
    })) << "no sticker card; card " << (current() ? current()->typeName().toStdString() : "none");
    if (!shown<GuestExperienceActionsViewController>(run.guest->current))
        button(stickers->view(), QStringLiteral("Next"))->click();
    // The take-more card first where the event has one: its done button.
    GuestExperienceActionsViewController* actions = nullptr;
    QAbstractButton* more = nullptr;
    ASSERT_TRUE(wait([&] {
        actions = shown<GuestExperienceActionsViewController>(run.guest->current);
        auto* card = actions ? actions->bottomCardContainer()->currentCard.data() : nullptr;
        auto* takeMore = qobject_cast<GuestExperienceTakeMoreCardViewController*>(card);
        more = takeMore && takeMore->isViewLoaded() && takeMore->doneButton() && takeMore->doneButton()->isVisible() &&
                       takeMore->doneButton()->isEnabled() && shownAlpha(takeMore->doneButton()) == 1.0
                   ? takeMore->doneButton()
                   : nullptr;
        return (more || qobject_cast<GuestExperienceActionsCardViewController*>(card)) && !run.guest->isLoadingNext;
    })) << "no take-more or share card; card "
        << (actions && actions->bottomCardContainer()->currentCard ? actions->bottomCardContainer()->currentCard->typeName().toStdString()
                                                                  : "none")
        << ", buttons " << buttonNames(actions ? actions->view() : nullptr);
    if (more) more->click();
    ASSERT_TRUE(wait([&] {
        share = qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard.data());
        return share && share->isViewLoaded() && share->state() &&
               share->state()->kind == GuestExperienceActionsCardViewController::State::Kind::showingActions &&
               !run.guest->isLoadingNext;
    })) << "no share card; card "
        << (actions->bottomCardContainer()->currentCard ? actions->bottomCardContainer()->currentCard->typeName().toStdString()
                                                        : "none");
}

}  // namespace tolva::e2e

