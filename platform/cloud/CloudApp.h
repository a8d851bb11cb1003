#pragma once
// Named backend app instances, each configured once from its own
// configuration file (CloudOptions.h). The default app is the event
// backend; the gallery backend is the app named "brismere". Each app's
// database lives in Folders::applicationSupport()/cloud/<PROJECT_ID>.sqlite
// and survives restarts. Safe to call from any thread.

#include "platform/cloud/CloudOptions.h"

#include <QString>
#include <memory>
#include <mutex>

namespace platform::cloud {

class Database;

class CloudApp {
public:
    static constexpr const char* defaultAppName = "__DEFAULT__";

    // Configures the app; throws ConfigurationError when the file cannot be
    // read or an app of that name is already configured.
    static std::shared_ptr<CloudApp> configure(const QString& configFilePath);  // the default app
    static std::shared_ptr<CloudApp> configure(const QString& name, const QString& configFilePath);
    static std::shared_ptr<CloudApp> configure(const QString& name, const CloudOptions& options);

    // The configured app, or null.
    static std::shared_ptr<CloudApp> instance();  // the default app
    static std::shared_ptr<CloudApp> instance(const QString& name);

    // Forgets the app, so that it can be configured again. Objects that
    // still hold it keep working; its database file is kept.
    static void remove(const QString& name);

    const QString& name() const { return name_; }
    const CloudOptions& options() const { return options_; }
    // Folders::applicationSupport()/cloud/<projectID>.sqlite
    QString databaseFilePath() const;

    CloudApp(QString name, CloudOptions options);

private:
    friend class Database;
    QString name_;
    CloudOptions options_;
    std::mutex databaseMutex_;
    std::shared_ptr<Database> database_;  // made on first use
};

}  // namespace platform::cloud
