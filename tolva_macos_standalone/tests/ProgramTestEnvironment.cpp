// Every program test's testsupport::TestEnvironment makes a fresh AppContext
// with backends of its own (new database files), so nothing carries over.
// A test that makes none runs in a bare context (real time, no backends
// configured) made around it.

#include "services/AppContext.h"
#include "services/KeychainItem.h"
#include "shell/CompositionRoot.h"
#include "shell/ProgramStart.h"
#include "testsupport/LeftoverWork.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>

namespace {

std::shared_ptr<void> makeContext() {
    static std::atomic<int> counter{0};
    const int n = ++counter;
    const QString run = QString::number(QCoreApplication::applicationPid());
    tolva::AppContext::Options options;
    platform::cloud::CloudOptions events;
    events.projectID = QStringLiteral("events-%1-%2").arg(run).arg(n);
    events.appID = QStringLiteral("1:events:linux");
    platform::cloud::CloudOptions gallery = events;
    gallery.projectID = QStringLiteral("gallery-%1-%2").arg(run).arg(n);
    options.eventBackend = events;
    options.galleryBackend = gallery;
    auto context = std::make_shared<tolva::AppContext>(std::move(options));
    tolva::CompositionRoot::installEngineHooks();
    return context;
}

// The bare context around each test, ended before the test's leftovers are
// checked.
std::optional<tolva::AppContext>& bareContext() {
    static std::optional<tolva::AppContext> context;
    return context;
}

const bool installed = [] {
    // The process settings of the program: sounds and movies through Qt's
    // FFmpeg back end (the GStreamer one can crash tearing a player down at exit).
    tolva::prepareProgramProcess();
    testsupport::TestEnvironment::setFreshStateMaker(makeContext);
    // Many program tests still end with Clock timers of their services
    // waiting: named after each test, not failed, until they end their work.
    testsupport::setLeftoverPolicy(testsupport::LeftoverPolicy::report);
    testsupport::setAroundEveryTest(
        [] {
            bareContext().emplace();
            tolva::CompositionRoot::installEngineHooks();
        },
        [] {
            bareContext().reset();
            // Secrets a test kept without a keyring go with it: the folder is
            // the process's, shared by every test of the binary.
            QDir(tolva::KeychainItem::sealedFolder()).removeRecursively();
        });
    return true;
}();

}  // namespace
