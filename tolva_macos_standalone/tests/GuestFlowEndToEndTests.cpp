// One guest's way through the program on a display (Xvfb), with the
// program's start-up, the seed and the backend service on loopback: the
// operator signs in with the seeded account and launches the seeded event
// through the checklist; a guest taps to start, the synthetic camera takes
// the photo, the review shows it composed into the template (a screenshot
// compared by pixels with the template's placement), and the guest's
// upload reaches the event's gallery exactly once.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/ProgramStart.h"
#include "app/RootViewController.h"
#include "assets/DownloadManager.h"
#include "backend/EmbeddedBackend.h"
#include "backend/SignInViewController.h"
#include "guest/CardContainerViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperiencePreviewViewController.h"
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
#include "operator/ViewFactory.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "testsupport/TestEnvironment.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Runs the main loop until `done`, for at most `ms` of real time (the
// service, the store, the camera and the uploads answer on their threads).
bool runUntil(const std::function<bool()>& done, int ms = 90000) {
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool at(const std::optional<AppState>& state, AppState::Case kind) { return state && state->kind() == kind; }

// The seeded gallery's media as the gallery store holds them: the stored
// file of each medium, and the gallery's own count of media.
struct GalleryMedia {
    QStringList paths;
    qint64 mediaCount = 0;
};
std::optional<GalleryMedia> galleryMedia() {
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

// The uploads and sends the action processor still has to finish.
qint64 actionsPending() {
    const auto processor = Actions::ActionProcessor::shared();
    if (!processor || !processor->progress()) return -1;
    return std::max<qint64>(0, processor->progress()->totalUnitCount() - processor->progress()->completedUnitCount());
}

// The template's placement: the photo filling the 1200 x 1800 canvas (aspect
// fill, white behind) and the seed's frame over it.
QImage expectedComposition(const QImage& photo) {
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

// Mean absolute difference per channel (0 to 255) of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(px[col]) - qRed(py[col])) + std::abs(qGreen(px[col]) - qGreen(py[col])) +
                   std::abs(qBlue(px[col]) - qBlue(py[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

template <class T>
T* shown(platform::ui::ViewController* screen) {
    return screen ? qobject_cast<T*>(screen) : nullptr;
}

}  // namespace

TEST(GuestFlowEndToEnd, ASeededEventsGuestTakesAPhotoSeesItComposedAndItIsUploadedOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // The program's start-up as main() runs it, on real time.
    testsupport::TestEnvironment::setFreshStateMaker(nullptr);
    testsupport::TestEnvironment environment(testsupport::TestEnvironment::Time::real);
    AppContext context(programContextOptions());
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    installProgramServices();
    AppDelegate delegate;
    ASSERT_TRUE(delegate.didFinishLaunching());
    const auto app = platform::cloud::CloudApp::instance();
    ASSERT_TRUE(app);
    const auto galleries = Gallery::database();
    ASSERT_TRUE(galleries);
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID,
                                                {}, platform::cloud::Database::database()->store(), galleries->store());
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    const auto backend = EmbeddedBackend::start();
    ASSERT_TRUE(backend);
    auto* root = RootViewController::shared();
    ASSERT_TRUE(root);

    // The operator signs in with the seeded account.
    ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::signInStart) && !root->isLoadingNext && root->current; }));
    auto* signIn = shown<SignInViewController>(root->current);
    ASSERT_TRUE(signIn);
    signIn->providerButton()->click();
    signIn->emailField()->setText(seed.email);
    signIn->submitEmail();
    ASSERT_TRUE(runUntil([&] { return signIn->page() == SignInViewController::Page::password; }));
    signIn->passwordField()->setText(seed.password);
    signIn->submitPassword();

    // The seeded event's settings, then Launch Event through the checklist.
    DashboardViewController* dashboard = nullptr;
    EventTableViewCell* cell = nullptr;
    ASSERT_TRUE(runUntil([&] {
        dashboard = shown<DashboardViewController>(root->current);
        if (!dashboard || !dashboard->eventTVC) return false;
        for (EventTableViewCell* c : dashboard->eventTVC->cells())
            if (c->eventId == QStringLiteral("seed-event")) cell = c;
        return cell != nullptr;
    }));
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
    EventSettingsLaunchChecklistViewController* checklist = nullptr;
    ASSERT_TRUE(runUntil([&] {
        checklist = shown<EventSettingsLaunchChecklistViewController>(settings->currentCard);
        return checklist && checklist->launchButton && checklist->launchButton->isEnabled() && checklist->errorStrings.isEmpty();
    })) << (checklist ? checklist->errorStrings.join(" | ").toStdString() : "no checklist");
    checklist->launchButton->click();

    // The guest flow: the home screen rests on its attract screen.
    GuestExperienceRootViewController* guest = nullptr;
    GuestExperienceHomeViewController* home = nullptr;
    ASSERT_TRUE(runUntil([&] {
        guest = shown<GuestExperienceRootViewController>(root->current);
        home = guest ? shown<GuestExperienceHomeViewController>(guest->current) : nullptr;
        return home && !guest->isLoadingNext && home->appeared;
    })) << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");

    // Appearing wakes the home screen: its card opens by itself; a guest
    // who finds the attract screen instead taps to start. Then the guest
    // picks the one capture type.
    QWidget* window = guest->view()->window();
    using HomeState = GuestExperienceHomeViewController::State;
    ASSERT_TRUE(runUntil([&] { return home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing; }));
    if (home->state() == HomeState::cardClosed) {
        ASSERT_TRUE(home->tapShouldBegin());
        home->tapped();
    }
    UIClosureButton* start = nullptr;
    ASSERT_TRUE(runUntil([&] {
        platform::ui::ViewController* card = home->bottomCardContainer()->currentCard;
        start = card && card->isViewLoaded() ? qobject_cast<UIClosureButton*>(viewWithTag(card->view(), 3)) : nullptr;
        return start && start->isVisible() && start->isEnabled();
    }));
    start->click();

    // "Ready? Touch to start!": the guest presses the shutter button.
    ASSERT_TRUE(runUntil([&] {
        return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
               home->shutterButton->isEnabled();
    }));
    home->shutterButton->click();

    // The synthetic camera takes the photo; the review shows it composed.
    ASSERT_TRUE(runUntil([&] { return guest->state == GuestExperienceRootViewController::GuestState::capture(); }));
    // The filters step: the look strip, placed on the filter card, applies
    // the look in force. The plainly built card has no strip: its stand-in
    // does the same here.
    GuestExperiencePreviewViewController* preview = nullptr;
    ASSERT_TRUE(runUntil([&] {
        preview = guest->state == GuestExperienceRootViewController::GuestState::preview() && !guest->isLoadingNext
                      ? qobject_cast<GuestExperiencePreviewViewController*>(guest->current)
                      : nullptr;
        return preview && preview->bottomCardContainer()->currentCard;
    }));
    if (qobject_cast<GuestPlaceholderCard*>(preview->bottomCardContainer()->currentCard.data()))
        preview->didSelectFilter(ImageFilter::FilterType::none);
    QWidget* content = nullptr;
    ASSERT_TRUE(runUntil([&] {
        if (!(guest->state == GuestExperienceRootViewController::GuestState::preview()) || guest->isLoadingNext) return false;
        content = guest->current && guest->current->isViewLoaded() ? viewWithTag(guest->current->view(), 100) : nullptr;
        return content && content->isVisible() && content->width() > 0;
    })) << "state: " << guest->state.debugDescription().toStdString();
    // Shown once its fade-in has ended.
    ASSERT_TRUE(runUntil([&] { return platform::ui::displayedAlpha(content) == 1.0; }));
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session);
    GuestSessionFile::Ptr photoFile;
    session->semaphore.wait();
    for (const auto& f : session->filesToUpload)
        if (f && !f->isCollage) photoFile = f;
    session->semaphore.signal();
    ASSERT_TRUE(photoFile);
    const QImage photo(photoFile->url.toLocalFile());
    ASSERT_FALSE(photo.isNull());
    const QImage expected = expectedComposition(photo);
    const QRect shownRect = platform::ui::placeContent(QSizeF(expected.size()), QRectF(QPointF(0, 0), QSizeF(content->size())),
                                                       platform::ui::ContentMode::aspectFit)
                                .toAlignedRect()
                                .adjusted(2, 2, -2, -2);
    const QPoint origin = content->mapTo(window, shownRect.topLeft());
    const QImage reference = expected.scaled(shownRect.size().grownBy(QMargins(2, 2, 2, 2)), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation)
                                 .copy(QRect(QPoint(2, 2), shownRect.size()));
    // The display shows the last frame once the window's paint has reached it.
    QImage screenshot;
    double difference = 255;
    runUntil([&] {
        screenshot = window->screen()
                         ->grabWindow(window->winId(), origin.x(), origin.y(), shownRect.width(), shownRect.height())
                         .toImage();
        difference = screenshot.size() == shownRect.size() ? meanDifference(screenshot, reference) : 255;
        return difference < 12.0;
    }, 10000);
    ASSERT_EQ(screenshot.size(), shownRect.size());
    EXPECT_LT(difference, 12.0) << "the review differs from the template's placement";
    if (difference >= 12.0) {
        // Kept for a look by hand.
        const QString dir = QDir::tempPath();
        screenshot.save(dir + QStringLiteral("/tolva-e2e-review-shown.png"));
        reference.save(dir + QStringLiteral("/tolva-e2e-review-expected.png"));
        window->screen()->grabWindow(window->winId()).save(dir + QStringLiteral("/tolva-e2e-window.png"));
    }
    // The photo is inside the frame, not only the frame: the centre shows the photo.
    const QImage blank = expectedComposition(QImage(photo.size(), QImage::Format_RGB32));
    EXPECT_GT(meanDifference(reference, blank.scaled(reference.size())), 1.0);

    // The guest moves on to the actions screen and finishes.
    guest->setState(GuestExperienceRootViewController::GuestState::actions({.canShowActions = true, .openedInGuestContext = true}),
                    false);
    GuestExperienceTakeMoreCardViewController* takeMore = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* actions = shown<GuestExperienceActionsViewController>(guest->current);
        takeMore = actions ? qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard)
                           : nullptr;
        return takeMore && takeMore->doneButton();
    }));
    EXPECT_EQ(takeMore->doneButton()->text(), "Get my photo");

    // Each of the session's files (the photo and its composition) reaches
    // the gallery exactly once, and nothing is left to upload.
    session->semaphore.wait();
    const int files = int(session->filesToUpload.size());
    session->semaphore.signal();
    ASSERT_EQ(files, 2);
    std::optional<GalleryMedia> media;
    ASSERT_TRUE(runUntil([&] {
        media = actionsPending() == 0 ? galleryMedia() : std::nullopt;
        return media && media->paths.size() >= files;
    }, 60000)) << "uploads pending: " << actionsPending() << ", media: " << (media ? media->paths.join(", ").toStdString() : "none");
    EXPECT_EQ(media->paths.size(), files) << media->paths.join(", ").toStdString();
    EXPECT_EQ(media->paths.removeDuplicates(), 0);
    EXPECT_EQ(media->mediaCount, files);
}
