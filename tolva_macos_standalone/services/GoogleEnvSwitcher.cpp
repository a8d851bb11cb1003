#include "services/GoogleEnvSwitcher.h"
#include "services/GalleryWebSite.h"

#include "services/AppValues.h"
#include "platform/cloud/CloudApp.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/RawValue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstdlib>

static void initEnvironmentResources() { Q_INIT_RESOURCE(environments); }

namespace tolva {

namespace {

constexpr platform::CaseTextTable<GoogleEnvSwitcher::Env, 2> kEnvs{{
    {GoogleEnvSwitcher::Env::production, "production"},
    {GoogleEnvSwitcher::Env::staging, "staging"},
}};

QString suffix(GoogleEnvSwitcher::Env env) {
    return env == GoogleEnvSwitcher::Env::staging ? QStringLiteral("STAGING") : QStringLiteral("PROD");
}

// The user's own file of that name (e.g. naming a backend service), else the program's.
QString configFile(const QString& folder, const QString& name) {
    const QString own = QDir(platform::Folders::config()).filePath(QStringLiteral("environments/") + name);
    return QFileInfo::exists(own) ? own : QDir(folder).filePath(name);
}

}  // namespace

QString rawValue(GoogleEnvSwitcher::Env env) { return platform::textForCase(kEnvs, env); }
std::optional<GoogleEnvSwitcher::Env> fromRawValue(platform::RawTag<GoogleEnvSwitcher::Env>, const QString& raw) {
    return platform::caseForText(kEnvs, raw);
}

GoogleEnvSwitcher& GoogleEnvSwitcher::shared() {
    static GoogleEnvSwitcher* instance = new GoogleEnvSwitcher(platform::Defaults::standard(), isTestFlightBuild());
    return *instance;
}

GoogleEnvSwitcher::GoogleEnvSwitcher(platform::Defaults& defaults, bool isTestDistribution, QString configFolder)
    : defaults_(defaults), isTestDistribution_(isTestDistribution), configFolder_(std::move(configFolder)) {
    static const bool resources = [] {
        initEnvironmentResources();
        return true;
    }();
    (void)resources;
    const std::optional<QString> stored = defaults_.string(envPath_);
    if (isTestDistribution_ && stored && platform::fromRawValue<Env>(*stored) == Env::staging) env_ = Env::staging;
    WLog("GoogleEnvSwitcher: using " + rawValue(env_) + " env");
}

void GoogleEnvSwitcher::setEnv(Env env, bool restart) {
    if (!isTestDistribution_) {
        defaults_.synchronize();
        return;
    }
    defaults_.setValue(envPath_, rawValue(env));
    if (restart) {
        platform::DispatchQueue::main()->asyncAfter(1.0, [] {
            WLog(restartMessage);
            std::fprintf(stderr, "%s\n", restartMessage);
            std::fflush(stdout);
            std::fflush(stderr);
            // The operator starts the program again; the next run uses the new environment.
            std::_Exit(EXIT_SUCCESS);
        });
    }
    defaults_.synchronize();
}

QString GoogleEnvSwitcher::defaultAppConfigPath() const { return configFile(configFolder_, "tolva-events-" + suffix(env_) + ".plist"); }

QString GoogleEnvSwitcher::galleryAppConfigPath() const {
    return configFile(configFolder_, "tolva-events-brismere-" + suffix(env_) + ".plist");
}

void GoogleEnvSwitcher::configureDefaultApp() const { platform::cloud::CloudApp::configure(defaultAppConfigPath()); }

void GoogleEnvSwitcher::configureGalleryApp() const {
    platform::cloud::CloudApp::configure(galleryAppName, galleryAppConfigPath());
}

namespace {

struct GalleryWebSites {
    std::mutex mutex;
    std::map<GoogleEnvSwitcher::Env, QUrl> byEnv;
};

GalleryWebSites& galleryWebSites() { return ContextSlots::current().get<GalleryWebSites>(); }

}  // namespace

void setGalleryWebSiteURL(GoogleEnvSwitcher::Env env, QUrl address) {
    GalleryWebSites& sites = galleryWebSites();
    std::lock_guard lock(sites.mutex);
    sites.byEnv[env] = std::move(address);
}

QUrl webSiteURL(GoogleEnvSwitcher::Site site, GoogleEnvSwitcher::Env env) {
    const bool staging = env == GoogleEnvSwitcher::Env::staging;
    if (site == GoogleEnvSwitcher::Site::guestGallery && ContextSlots::hasCurrent()) {
        GalleryWebSites& sites = galleryWebSites();
        std::lock_guard lock(sites.mutex);
        if (const auto it = sites.byEnv.find(env); it != sites.byEnv.end()) return it->second;
    }
    if (site == GoogleEnvSwitcher::Site::operatorDashboard)
        return QUrl(staging ? "https://dashboard.staging.tolva.events" : "https://dashboard.tolva.events");
    return QUrl(staging ? "https://gallery.staging.tolva.events" : "https://gallery.tolva.events");
}

}  // namespace tolva
