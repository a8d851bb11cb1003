// A new user's first run, offscreen: the seed is loaded into an empty store,
// the program starts with its backend service on loopback, the operator
// signs in with the seeded account through the sign-in screens and reaches
// the dashboard with the seeded event in the cache.
#include "services/AppContext.h"
#include "shell/AppDelegate.h"
#include "services/AppState.h"
#include "shell/RootViewController.h"
#include "shell/CompositionRoot.h"
#include "backend/EmbeddedBackend.h"
#include "operator/SignInViewController.h"
#include "model/Event.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "platform/foundation/Defaults.h"
#include "support/WLog.h"
#include "testsupport/TestEnvironment.h"
#include "tests/shell/SeededLaunchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

using seededlaunch::at;
using seededlaunch::runUntil;

}  // namespace

TEST(FirstRun, TheSeededOperatorSignsInAndReachesTheDashboardWithTheEvent) {
    // The start-up configures the backend apps itself: this binary's only
    // test runs without the fresh, configured context, on real time, as the
    // program does (no behaviour here depends on time beyond its time-outs).
    testsupport::TestEnvironment::setFreshStateMaker(nullptr);
    testsupport::TestEnvironment environment(testsupport::TestEnvironment::Time::real);
    platform::Defaults::standard().setValue(loggingEnabledKey, true);

    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    const auto app = platform::cloud::CloudApp::instance();
    ASSERT_TRUE(app);
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID, {},
                                                platform::cloud::Database::database()->store());
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    const auto backend = EmbeddedBackend::start();
    ASSERT_TRUE(backend);
    auto* root = RootViewController::shared();
    ASSERT_TRUE(root);

    ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::signInStart) && !root->isLoadingNext && root->current; }));
    auto* signIn = qobject_cast<SignInViewController*>(root->current.data());
    ASSERT_TRUE(signIn);
    signIn->providerButton()->click();
    signIn->emailField()->setText(seed.email);
    signIn->submitEmail();
    ASSERT_TRUE(runUntil([&] { return signIn->page() == SignInViewController::Page::password; }));
    signIn->passwordField()->setText(seed.password);
    signIn->submitPassword();

    ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::dashboard) && Event::cache().contains("seed-event"); }))
        << "state: " << (root->lastState ? root->lastState->description().toStdString() : "none");
    EXPECT_EQ(Event::cache()["seed-event"].name, "Welcome event");
    EXPECT_TRUE(root->current);
}
