/*
 * Keeps the process's table of configured apps by name, guarded by one mutex. configure validates
 * the options and adds an entry, instance looks one up, and remove or the process's end drops it,
 * while callers share ownership of the app.
 */
#include "platform/cloud/CloudApp.h"

#include "platform/cloud/ConfigurationError.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ProcessEnd.h"

#include <QDir>
#include <QHash>

namespace platform::cloud {

namespace {

std::mutex appsMutex;
// Configured for the process; they end at its end (call with appsMutex held).
QHash<QString, std::shared_ptr<CloudApp>>& apps() {
    static QHash<QString, std::shared_ptr<CloudApp>> all;
    // The static's initialiser registers the clean-up once, on the first call. There, ended is
    // declared before the lock and so destroyed after it, which lets the apps go with the mutex
    // free.
    static const bool endsWithTheProcess = (atProcessEnd([] {
        QHash<QString, std::shared_ptr<CloudApp>> ended;
        std::lock_guard lock(appsMutex);
        ended.swap(all);
    }), true);
    (void)endsWithTheProcess;
    return all;
}

}  // namespace

CloudApp::CloudApp(QString name, CloudOptions options) : name_(std::move(name)), options_(std::move(options)) {}

std::shared_ptr<CloudApp> CloudApp::configure(const QString& configFilePath) {
    return configure(QString::fromLatin1(defaultAppName), configFilePath);
}

std::shared_ptr<CloudApp> CloudApp::configure(const QString& name, const QString& configFilePath) {
    return configure(name, CloudOptions::fromFile(configFilePath));
}

std::shared_ptr<CloudApp> CloudApp::configure(const QString& name, const CloudOptions& options) {
    if (name.isEmpty()) throw ConfigurationError(QStringLiteral("an app needs a name"));
    // Covers options filled in by hand as well as those from a file.
    options.validate();
    std::lock_guard lock(appsMutex);
    // Checked and inserted under one lock, so of two threads configuring the same name one throws.
    if (apps().contains(name)) throw ConfigurationError(QStringLiteral("app '%1' is already configured").arg(name));
    auto app = std::make_shared<CloudApp>(name, options);
    apps().insert(name, app);
    return app;
}

std::shared_ptr<CloudApp> CloudApp::instance() { return instance(QString::fromLatin1(defaultAppName)); }

std::shared_ptr<CloudApp> CloudApp::instance(const QString& name) {
    std::lock_guard lock(appsMutex);
    return apps().value(name);
}

void CloudApp::remove(const QString& name) {
    std::shared_ptr<CloudApp> app;
    {
        std::lock_guard lock(appsMutex);
        app = apps().take(name);
    }
    // Released outside the lock: the last reference may close a database.
}

QString CloudApp::databaseFilePath() const {
    // Named by project, not by app: two apps with the same projectID get the same path. validate
    // admits no slash or dot in it, so the file stays inside the cloud folder.
    return QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.sqlite").arg(options_.projectID));
}

}  // namespace platform::cloud
