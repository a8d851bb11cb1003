/*
 * Picks the backend environment once, when the switcher is built, and turns it into configuration
 * files and web addresses. For each backend app a file path is found, its options are loaded, the
 * address in the service file replaces theirs if there is one, and the app is configured. A
 * service argument therefore has to be applied before the apps are configured, because it works
 * only by rewriting that file. Gallery site addresses set at run time belong to the current
 * context, not to the switcher.
 */
#include "services/GoogleEnvSwitcher.h"
#include "services/GalleryWebSite.h"

#include "services/AppValues.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/ConfigurationError.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/RawValue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstdlib>

// Stands outside the namespace because the macro declares a function, which inside tolva would
// name a different one and fail to link.
static void initEnvironmentResources() { Q_INIT_RESOURCE(environments); }

namespace tolva {

namespace {

constexpr platform::CaseTextTable<GoogleEnvSwitcher::Env, 2> kEnvs{{
    {GoogleEnvSwitcher::Env::production, "production"},
    {GoogleEnvSwitcher::Env::staging, "staging"},
}};

// File names use these short forms, while the stored default uses the texts in kEnvs; the two are
// not interchangeable.
QString suffix(GoogleEnvSwitcher::Env env) {
    return env == GoogleEnvSwitcher::Env::staging ? QStringLiteral("STAGING") : QStringLiteral("PROD");
}

// The user's own file of that name (e.g. naming a backend service), else the program's.
QString configFile(const QString& folder, const QString& name) {
    // The user's file replaces the program's as a whole; the two are never merged. When neither
    // exists the program's path is still returned, and the failure shows when the file is loaded.
    const QString own = QDir(platform::Folders::config()).filePath(QStringLiteral("environments/") + name);
    return QFileInfo::exists(own) ? own : QDir(folder).filePath(name);
}

constexpr const char* serviceKey = "SERVICE_ADDRESS";

// Files in the user's "environments/" folder that no environment reads are
// said so, never passed over in silence.
void warnOfUnreadEnvironmentFiles() {
    const QDir own(QDir(platform::Folders::config()).filePath(QStringLiteral("environments")));
    for (const QString& name : own.entryList(QDir::Files | QDir::Hidden)) {
        // Must stay in step with the names built in defaultAppConfigPath() and
        // galleryAppConfigPath(). The match covers the whole name and heeds case, so
        // "tolva-events-prod.plist" is reported. Files of the environment not in use now pass
        // without a warning.
        static const QRegularExpression read(QStringLiteral("^tolva-events-(brismere-)?(PROD|STAGING)\\.plist$"));
        if (read.match(name).hasMatch()) continue;
        const QString text = QStringLiteral("tolva: %1 is not read: only tolva-events-PROD.plist and tolva-events-brismere-PROD.plist "
                                            "(STAGING in place of PROD) are; to join a backend service use --service ADDRESS:PORT or %2")
                                 .arg(own.filePath(name), GoogleEnvSwitcher::serviceFilePath());
        WLog(text);
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }
}

void configureApp(const QString& name, const QString& configPath) {
    platform::cloud::CloudOptions options = platform::cloud::CloudOptions::fromFile(configPath);
    // Has to come after the file is loaded, or the file's own address would win. A bad service
    // file throws here, before the app is configured.
    if (const std::optional<QString> service = GoogleEnvSwitcher::readServiceFile()) options.serviceAddress = *service;
    platform::cloud::CloudApp::configure(name, options);
}

}  // namespace

QString rawValue(GoogleEnvSwitcher::Env env) { return platform::textForCase(kEnvs, env); }
std::optional<GoogleEnvSwitcher::Env> fromRawValue(platform::RawTag<GoogleEnvSwitcher::Env>, const QString& raw) {
    return platform::caseForText(kEnvs, raw);
}

GoogleEnvSwitcher& GoogleEnvSwitcher::shared() {
    // Never deleted, so the reference stays usable even while other statics are being destroyed at
    // exit.
    static GoogleEnvSwitcher* instance = new GoogleEnvSwitcher(platform::Defaults::standard(), isTestFlightBuild());
    return *instance;
}

GoogleEnvSwitcher::GoogleEnvSwitcher(platform::Defaults& defaults, bool isTestDistribution, QString configFolder)
    : defaults_(defaults), isTestDistribution_(isTestDistribution), configFolder_(std::move(configFolder)) {
    // Runs once per process however many switchers are made, and before the default
    // ":/environments" folder is read.
    static const bool resources = [] {
        initEnvironmentResources();
        return true;
    }();
    (void)resources;
    const std::optional<QString> stored = defaults_.string(envPath_);
    // Staging needs a test-distribution build and a stored text that parses to it. An absent or
    // unknown text, or "staging" stored on any other build, leaves production.
    if (isTestDistribution_ && stored && platform::fromRawValue<Env>(*stored) == Env::staging) env_ = Env::staging;
    WLog("GoogleEnvSwitcher: using " + rawValue(env_) + " env");
}

void GoogleEnvSwitcher::setEnv(Env env, bool restart) {
    // On other builds the choice is dropped: nothing is stored and no restart follows, even if
    // asked for.
    if (!isTestDistribution_) {
        defaults_.synchronize();
        return;
    }
    defaults_.setValue(envPath_, rawValue(env));
    if (restart) {
        // Only queues the exit, so the synchronize() at the end of this method runs without
        // waiting for the delay. _Exit() runs no destructors or exit handlers and need not flush
        // stdio, hence the explicit flushes before it.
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

void GoogleEnvSwitcher::configureDefaultApp() const {
    // Called here and not in configureGalleryApp(), so that configuring both apps reports a stray
    // file once.
    warnOfUnreadEnvironmentFiles();
    configureApp(QString::fromLatin1(platform::cloud::CloudApp::defaultAppName), defaultAppConfigPath());
}

void GoogleEnvSwitcher::configureGalleryApp() const { configureApp(QString::fromLatin1(galleryAppName), galleryAppConfigPath()); }

QString GoogleEnvSwitcher::serviceFilePath() { return QDir(platform::Folders::config()).filePath(QStringLiteral("service.conf")); }

std::optional<QString> GoogleEnvSwitcher::readServiceFile(const QString& path) {
    using platform::cloud::ConfigurationError;
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw ConfigurationError(QStringLiteral("cannot read the service file %1: %2").arg(path, file.errorString()));
    // A few lines at most: a larger file is not this one.
    const QByteArray raw = file.read(64 * 1024);
    // Also marks that the setting has been seen: a second SERVICE_ADDRESS line throws instead of
    // overriding the first.
    std::optional<QString> address;
    int number = 0;
    for (const QString& full : QString::fromUtf8(raw).split(QLatin1Char('\n'))) {
        ++number;
        const QString line = full.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        // The test for "=" is needed because section() returns the whole line when there is no
        // separator, so a bare "SERVICE_ADDRESS" would pass as the key.
        if (!line.contains(QLatin1Char('=')) || key != QLatin1String(serviceKey) || address)
            throw ConfigurationError(QStringLiteral("the service file %1, line %2: expected one line %3=https://host:port")
                                         .arg(path)
                                         .arg(number)
                                         .arg(QLatin1String(serviceKey)));
        try {
            // Takes everything after the first "=", including any later ones. Errors are caught
            // and thrown again to add the file and line number.
            address = serviceAddressFrom(line.section(QLatin1Char('='), 1).trimmed());
        } catch (const ConfigurationError& e) {
            throw ConfigurationError(QStringLiteral("the service file %1, line %2: %3").arg(path).arg(number).arg(QString::fromStdString(e.what())));
        }
    }
    // A file holding only blank lines and comments is an error, so an empty result means just one
    // thing to callers: there is no file.
    if (!address)
        throw ConfigurationError(QStringLiteral("the service file %1 names no service (expected %2=https://host:port)").arg(path, QLatin1String(serviceKey)));
    return address;
}

QString GoogleEnvSwitcher::serviceAddressFrom(const QString& text) {
    const QString address = text.contains(QStringLiteral("://")) ? text : QStringLiteral("https://") + text;
    platform::cloud::CloudOptions check;
    check.projectID = QStringLiteral("check");
    check.appID = QStringLiteral("check");
    check.serviceAddress = address;
    check.validate();
    return address;
}

void GoogleEnvSwitcher::joinService(const std::optional<QString>& address, const QString& path) {
    using platform::cloud::ConfigurationError;
    if (!address) {
        // A file that is already gone counts as success, so choosing "local" twice does no harm.
        if (QFile::exists(path) && !QFile::remove(path)) throw ConfigurationError(QStringLiteral("cannot remove the service file %1").arg(path));
        return;
    }
    // Checked before the file is opened, since opening truncates it: a bad address throws and
    // leaves the earlier service file untouched.
    const QString checked = serviceAddressFrom(*address);
    QFile file(path);
    const QByteArray text = "# The backend service this kiosk uses (tolva --service ADDRESS:PORT, or --service local).\n" +
                            QByteArray(serviceKey) + '=' + checked.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw ConfigurationError(QStringLiteral("cannot write the service file %1: %2").arg(path, file.errorString()));
}

void GoogleEnvSwitcher::applyServiceArgument(const QStringList& arguments) {
    // The first --service decides and the method returns after it; later ones are not looked at.
    // With none, the service file stays as it was.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString value;
        if (arguments[i] == QLatin1String("--service")) {
            if (i + 1 >= arguments.size()) throw platform::cloud::ConfigurationError(QStringLiteral("--service needs ADDRESS:PORT (or local)"));
            value = arguments[i + 1];
        } else if (arguments[i].startsWith(QLatin1String("--service="))) {
            value = arguments[i].section(QLatin1Char('='), 1);
        } else {
            continue;
        }
        joinService(value == QLatin1String("local") ? std::nullopt : std::optional<QString>(value));
        // The address shown is read back from the file just written, so it appears in its
        // completed form, with the scheme added.
        const QString text = value == QLatin1String("local")
                                 ? QStringLiteral("tolva: this kiosk uses its own backend (%1 removed)").arg(serviceFilePath())
                                 : QStringLiteral("tolva: this kiosk uses the backend service at %1 (kept in %2)")
                                       .arg(*readServiceFile(), serviceFilePath());
        WLog(text);
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        return;
    }
}

namespace {

// One per context, so addresses set in one context don't carry over to the next. The mutex guards
// the map, and both functions below hold it while they use it.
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
    // The context is tested first because galleryWebSites() needs a current one; without it, or
    // without an entry for this environment, the hosted address is returned. Dashboard addresses
    // can't be replaced this way.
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
