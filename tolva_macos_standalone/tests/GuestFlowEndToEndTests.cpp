// One guest's way through the program on a display (Xvfb), with the
// program's start-up, the seed and the backend service on loopback: the
// operator signs in with the seeded account and launches the seeded event
// through the checklist; a guest taps to start, the synthetic camera takes
// the photo, the review shows it composed into the template (a screenshot
// compared by pixels with the template's placement), and the guest's
// upload reaches the event's gallery exactly once.
#include "guest/GuestExperienceFilterCard.h"
#include "tests/GuestFlowEndToEndSupport.h"

using namespace tolva;
using namespace tolva::e2e;

TEST(GuestFlowEndToEnd, ASeededEventsGuestTakesAPhotoSeesItComposedAndItIsUploadedOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperienceRootViewController* guest = run.guest;

    // The looks step: the card shows the photo with the look in force.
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
    const ShownDifference review = shownDifference(content, seededTemplateComposition(photo));
    EXPECT_LT(review.difference, 12.0) << "the review differs from the template's placement";
    // The photo is inside the frame, not only the frame: the centre shows the photo.
    const QImage blank = seededTemplateComposition(QImage(photo.size(), QImage::Format_RGB32));
    EXPECT_GT(meanDifference(review.reference, blank.scaled(review.reference.size())), 1.0);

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
