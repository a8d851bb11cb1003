// One guest's way through the program on a display (Xvfb), with the
// program's start-up, the seed and the backend service on loopback: the
// operator signs in with the seeded account and launches the seeded event
// through the checklist; a guest taps to start, the synthetic camera takes
// the photo, the review shows it composed into the template (a screenshot
// compared by pixels with the template's placement), and the guest's
// upload reaches the event's gallery exactly once.
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceFilterCard.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"

using namespace tolva;
using namespace tolva::e2e;

TEST(GuestFlowEndToEnd, ASeededEventsGuestTakesAPhotoSeesItComposedAndItIsUploadedOnce) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    const auto since = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_NO_FATAL_FAILURE(run.takePhoto());
    GuestExperienceRootViewController* guest = run.guest;

    // The looks step: the card shows the photo with the look in force.
    ASSERT_NO_FATAL_FAILURE(run.waitForReview());
    const std::shared_ptr<GuestSession> session = run.session;
    expectReviewShowsComposition([&run] { return run.shownReview(); }, run.photo);
    // The guest saw each moment, in order.
    const GuestMomentsSeen seen = guestMomentsSince(since);
    printGuestMoments(QStringLiteral("guest"), seen);
    EXPECT_TRUE(seen.tapToFlash && seen.flashToStoredPhoto && seen.storedPhotoToReview && seen.windowShown &&
                seen.attractScreen);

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
    expectEachFileInTheGalleryOnce(files);
}

// Ten guests one after another: the moments each saw, and their medians.
TEST(GuestFlowMomentsEndToEnd, TenGuestsOneAfterAnotherSeeEachMoment) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    std::vector<double> flashToStored, storedToReview, tapToFlash;
    for (int guest = 1; guest <= 10; ++guest) {
        const auto since = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(run.takePhoto());
        ASSERT_NO_FATAL_FAILURE(run.waitForReview());
        const GuestMomentsSeen seen = guestMomentsSince(since);
        printGuestMoments(QStringLiteral("guest %1").arg(guest), seen);
        ASSERT_TRUE(seen.tapToFlash && seen.flashToStoredPhoto && seen.storedPhotoToReview) << "guest " << guest;
        tapToFlash.push_back(*seen.tapToFlash);
        flashToStored.push_back(*seen.flashToStoredPhoto);
        storedToReview.push_back(*seen.storedPhotoToReview);
        // The guest finishes on the actions screen: "Get my photo" leads to
        // the actions card, whose Done brings the home screen back. Taps wait
        // for the screen's cross-fade to end, as a guest's do (the guest flow
        // drops a change asked for while one runs).
        run.session.reset();
        run.guest->setState(
            GuestExperienceRootViewController::GuestState::actions({.canShowActions = true, .openedInGuestContext = true}), false);
        GuestExperienceTakeMoreCardViewController* takeMore = nullptr;
        ASSERT_TRUE(runUntil([&] {
            auto* actions = shown<GuestExperienceActionsViewController>(run.guest->current);
            takeMore = actions ? qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard)
                               : nullptr;
            return takeMore && takeMore->doneButton() && takeMore->doneButton()->isEnabled() && !run.guest->isLoadingNext;
        })) << "guest " << guest;
        takeMore->doneButton()->click();
        QAbstractButton* done = nullptr;
        ASSERT_TRUE(runUntil([&] {
            auto* actions = shown<GuestExperienceActionsViewController>(run.guest->current);
            auto* card = actions ? qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard)
                                 : nullptr;
            done = nullptr;
            if (card && card->isViewLoaded())
                for (auto* b : card->view()->findChildren<QAbstractButton*>())
                    if (b->accessibleName() == QStringLiteral("Done") && b->isVisible() && b->isEnabled()) done = b;
            return done != nullptr && !run.guest->isLoadingNext;
        })) << "guest " << guest;
        done->click();
        ASSERT_TRUE(runUntil([&] { return shown<GuestExperienceHomeViewController>(run.guest->current) != nullptr; }, 30000))
            << "guest " << guest;
    }
    std::printf("[moments] medians of 10 guests: tap to flash %s, flash to stored photo %s, stored photo to review %s\n",
                qUtf8Printable(secondsText(median(tapToFlash))), qUtf8Printable(secondsText(median(flashToStored))),
                qUtf8Printable(secondsText(median(storedToReview))));
}
