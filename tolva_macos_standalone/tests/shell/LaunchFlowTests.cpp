// An operator's way from sign-in to a running event, offscreen with the
// program's own start-up, the seed and the backend service on loopback:
// the dashboard lists the seeded event, its settings open, the countdown is
// changed on the capture page, the launch goes through the checklist and
// the guest flow opens with the event; the change is in the store.
#include "SeededLaunchSupport.h"
#include "shell/AppDelegate.h"
#include "services/AppState.h"
#include "shell/RootViewController.h"
#include "shell/CompositionRoot.h"
#include "assets/DownloadManager.h"
#include "backend/EmbeddedBackend.h"
#include "operator/SignInViewController.h"
#include "widgets/CardContainerViewController.h"
#include "guestsession/ActionDelegate.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "operator/DashboardViewController.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsLaunchChecklistViewController.h"
#include "operator/EventSettingsPages.h"
#include "operator/EventTableViewCell.h"
#include "operator/EventTableViewController.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "platform/foundation/Defaults.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "session/Current.h"
#include "testsupport/TestEnvironment.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using seededlaunch::at;
using seededlaunch::runUntil;
using seededlaunch::waitForSeededEvent;

namespace {



QVariantMap storedEvent(const QString& id) {
    std::optional<QVariantMap> data;
    platform::cloud::Database::database()->collection(Event::collection).document(id).getDocument([&](const auto& s, const auto&) {
        data = s && s->exists() ? s->data() : QVariantMap{};
    });
    EXPECT_TRUE(runUntil([&] { return data.has_value(); }));
    return data.value_or(QVariantMap{});
}

}  // namespace

TEST(LaunchFlow, SignInChangeTheCountdownAndLaunchTheSeededEventIntoTheGuestFlow) {
    // The program's start-up as main() runs it, on real time.
    testsupport::TestEnvironment::setFreshStateMaker(nullptr);
    testsupport::TestEnvironment environment(testsupport::TestEnvironment::Time::real);
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    const auto app = platform::cloud::CloudApp::instance();
    ASSERT_TRUE(app);
    // The event's gallery goes into the gallery backend's store.
    const auto galleries = Gallery::database();
    ASSERT_TRUE(galleries);
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID, {},
                                                platform::cloud::Database::database()->store(), galleries->store());
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    const auto backend = EmbeddedBackend::start();
    ASSERT_TRUE(backend);
    auto* root = RootViewController::shared();
    ASSERT_TRUE(root);

    // Sign in with the seeded account.
    ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::signInStart) && !root->isLoadingNext && root->current; }));
    auto* signIn = qobject_cast<SignInViewController*>(root->current.data());
    ASSERT_TRUE(signIn);
    signIn->providerButton()->click();
    signIn->emailField()->setText(seed.email);
    signIn->submitEmail();
    ASSERT_TRUE(runUntil([&] { return signIn->page() == SignInViewController::Page::password; }));
    signIn->passwordField()->setText(seed.password);
    signIn->submitPassword();

    // The dashboard lists the seeded event; a tap on it opens its settings.
    DashboardViewController* dashboard = nullptr;
    EventTableViewCell* cell = nullptr;
    ASSERT_TRUE(waitForSeededEvent(root, dashboard, cell)) << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");
    cell->wholeCellButtonPressed();
    CardContainerViewController* settings = dashboard->rightCardContainer();
    UITabBarControllerAdjustableHeight* tabs = nullptr;
    ASSERT_TRUE(runUntil([&] {
        tabs = qobject_cast<UITabBarControllerAdjustableHeight*>(settings->currentCard.data());
        return tabs != nullptr;
    }));
    ASSERT_EQ(tabs->viewControllers().size(), 3);

    // The capture tab: the countdown goes from the seed's 3 to 7 seconds.
    tabs->tabBar()->setCurrentIndex(1);
    auto* capture = qobject_cast<EventSettingsCaptureViewController*>(tabs->viewControllers()[1]);
    ASSERT_TRUE(capture);
    UIClosureSlider* countdown = nullptr;
    ASSERT_TRUE(runUntil([&] {
        countdown = capture->contentView ? capture->contentView->findChild<UIClosureSlider*>("Countdown timer") : nullptr;
        return countdown && countdown->isVisible();
    }));
    EXPECT_EQ(countdown->value(), 3.f);
    countdown->setSliderPosition(7);
    EXPECT_EQ(Event::cache()["seed-event"].settings.countdownTimer, 7);

    // Launch Event: a camera is ready (the synthetic one), so the checklist comes.
    auto* launch = capture->contentView->findChild<QPushButton*>("Launch Event");
    ASSERT_TRUE(launch);
    launch->click();
    EventSettingsLaunchChecklistViewController* checklist = nullptr;
    ASSERT_TRUE(runUntil([&] {
        checklist = qobject_cast<EventSettingsLaunchChecklistViewController*>(settings->currentCard.data());
        return checklist && checklist->launchButton && checklist->launchButton->isEnabled() && checklist->errorStrings.isEmpty();
    })) << (checklist ? checklist->errorStrings.join(" | ").toStdString() : "no checklist");
    checklist->launchButton->click();

    // The guest flow opens with the launched event.
    ModalAlert* stopped = nullptr;
    ASSERT_TRUE(runUntil([&] {
        stopped = qobject_cast<ModalAlert*>(checklist ? checklist->presentedViewController() : nullptr);
        return stopped || (at(root->lastState, AppState::Case::eventStarted) && !root->isLoadingNext && root->current);
    })) << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");
    ASSERT_FALSE(stopped) << "launch stopped: " << stopped->titleString.toStdString();
    EXPECT_EQ(root->current->typeName(), "GuestExperienceRootViewController");
    EXPECT_EQ(Current::eventId(), std::optional<QString>("seed-event"));
    EXPECT_FALSE(Current::isPreviewMode());

    // The change is in the store.
    QVariantMap stored;
    ASSERT_TRUE(runUntil([&] {
        stored = storedEvent("seed-event");
        return stored.value("settings").toMap().value("countdownTimer").toLongLong() == 7;
    })) << "stored countdown: " << stored.value("settings").toMap().value("countdownTimer").toString().toStdString();

    // Every picture the screens on the way asked for by name was there.
    EXPECT_EQ(assetImageMisses(), QStringList());
}
