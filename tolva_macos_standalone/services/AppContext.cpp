/*
 * Sets up the program-wide state that one context stands for and takes it down again. Construction
 * applies the options to the clock, the cloud apps and the action processor, makes the context
 * current and then fills its slots. Destruction drops the slots first and puts back or clears what
 * the constructor changed. Contexts nest: each remembers the one before it, so they should end in
 * reverse order.
 */
#include "services/AppContext.h"

#include "Actions/Core/ActionProcessor.h"
#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/Reachability.h"
#include "model/RecordFacts.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "session/Current.h"

#include <atomic>

namespace tolva {

namespace {
std::atomic<AppContext*> currentContext{nullptr};

QString eventAppName() { return QString::fromLatin1(platform::cloud::CloudApp::defaultAppName); }
QString galleryAppName() { return QString::fromLatin1(GoogleEnvSwitcher::galleryAppName); }

// The facts the records decide from, read from the session and the shell.
void handFacts(RecordFacts& facts) {
    // The facts are functions, so records read the value at the moment they ask and not the one at
    // construction.
    facts.isOnline = [] { return Reachability::shared().isOnline(); };
    facts.userAccount = [] { return Current::userAccount(); };
    facts.canSendTextMessages = [] { return canSendTextMessages(Current::privilegeFlags()); };
    facts.buildNumber = [] { return appBuildNumber(); };
    facts.deviceSettings = [] { return Current::deviceSettings(); };
    facts.setDeviceSettings = [](std::optional<DeviceSettings> s) { Current::setDeviceSettings(std::move(s)); };
    facts.deviceSettingsGlobal = [] { return Current::deviceSettingsGlobal(); };
    facts.setDeviceSettingsGlobal = [](std::optional<DeviceSettingsGlobal> s) {
        Current::setDeviceSettingsGlobal(std::move(s));
    };
}
}  // namespace

AppContext::AppContext() : AppContext(Options{}) {}

AppContext::AppContext(Options options) : options_(std::move(options)) {
    // Read before the switch below, as the destructor restores this value.
    clockWasManual_ = platform::Clock::shared().isManual();
    if (options_.manualClock) platform::Clock::shared().setManual(true);
    // Decided before anything is configured, because it asks whether an app already existed. One
    // that was there and is not replaced by a given backend is left running at the end; otherwise
    // the destructor removes it.
    endsEventApp_ = options_.eventBackend || !platform::cloud::CloudApp::instance(eventAppName());
    endsGalleryApp_ = options_.galleryBackend || !platform::cloud::CloudApp::instance(galleryAppName());
    if (options_.eventBackend) {
        // An earlier app of this name is removed first so that the given backend takes its place.
        platform::cloud::CloudApp::remove(eventAppName());
        platform::cloud::CloudApp::configure(eventAppName(), *options_.eventBackend);
    }
    if (options_.galleryBackend) {
        platform::cloud::CloudApp::remove(galleryAppName());
        platform::cloud::CloudApp::configure(galleryAppName(), *options_.galleryBackend);
    }
    if (options_.actionProcessor) Actions::ActionProcessor::setShared(options_.actionProcessor);
    // The previous context is kept so that the destructor can make it current again.
    previous_ = currentContext.exchange(this);
    slots_ = std::make_unique<ContextSlots>();
    handFacts(slots_->get<RecordFacts>());
}

AppContext::~AppContext() {
    // Listeners, throttlers and the online state stop with their slots.
    slots_.reset();
    // If another context has become current meanwhile, it stays so.
    if (currentContext.load() == this) currentContext.store(previous_);
    // Cleared only if it is still the one from the options; a processor set later by someone else
    // remains.
    if (options_.actionProcessor && Actions::ActionProcessor::shared() == options_.actionProcessor)
        Actions::ActionProcessor::setShared(nullptr);
    // Their databases (a remote store's threads among them) end here, not in
    // the process's exit handlers.
    if (endsGalleryApp_) platform::cloud::CloudApp::remove(galleryAppName());
    if (endsEventApp_) platform::cloud::CloudApp::remove(eventAppName());
    if (options_.manualClock) platform::Clock::shared().setManual(clockWasManual_);
}

AppContext& AppContext::current() {
    AppContext* context = currentContext.load();
    // qFatal ends the program, so the dereference below is reached only with a context.
    if (!context) qFatal("No AppContext: main() and every test make one before using the program's state");
    return *context;
}

platform::Defaults& AppContext::defaults() const {
    // A store given in the options stands in for the standard one, which keeps a context's
    // settings apart.
    return options_.defaults ? *options_.defaults : platform::Defaults::standard();
}

std::shared_ptr<platform::cloud::Database> AppContext::database() const {
    // Null until the default app is configured, so callers must check the result.
    if (!platform::cloud::CloudApp::instance()) return nullptr;
    return platform::cloud::Database::database();
}

std::shared_ptr<platform::cloud::Database> AppContext::galleryDatabase() const {
    // The gallery has its own named app, so its database can be absent while the event one is
    // there.
    const auto app = platform::cloud::CloudApp::instance(galleryAppName());
    if (!app) return nullptr;
    return platform::cloud::Database::database(app);
}

}  // namespace tolva
