#pragma once
// Which backend environment this run uses (production or staging), chosen once
// per run from the defaults key "GoogleEnvSwitcher.env". Only test-distribution
// builds may choose staging; a change takes effect at the next start. Both
// backend apps (the default event backend and the gallery backend "brismere")
// are configured from the program's configuration files of that environment,
// pointed at the backend service the kiosk joined, if any.

#include "platform/foundation/Defaults.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tolva {

class GoogleEnvSwitcher {
public:
    enum class Env { production, staging };
    enum class Site { operatorDashboard, guestGallery };

    static constexpr const char* galleryAppName = "brismere";
    static constexpr const char* restartMessage = "Switching to new environment requires app restart";

    // The process-wide switcher over the standard defaults, made on first use.
    static GoogleEnvSwitcher& shared();
    // A switcher of its own: its defaults store, whether this is a
    // test-distribution build, and the folder holding the configuration files.
    GoogleEnvSwitcher(platform::Defaults& defaults, bool isTestDistribution,
                      QString configFolder = QStringLiteral(":/environments"));

    Env env() const { return env_; }
    const QString& envPath() const { return envPath_; }

    // Stores the choice for the next run (test-distribution builds only) and,
    // when asked, ends the program one second later. env() does not change.
    void setEnv(Env env, bool restart);
    // Configure the apps from the files of env(); a missing or unreadable file
    // throws platform::cloud::ConfigurationError: start-up must not go on.
    void configureDefaultApp() const;
    void configureGalleryApp() const;
    // The configuration file of a backend for env(): the one of that name in
    // the user's configuration folder ("environments/"), else the program's.
    QString defaultAppConfigPath() const;
    QString galleryAppConfigPath() const;

    // The backend service this kiosk joins, for both apps: the file
    // "service.conf" in the user's configuration folder, holding the line
    // "SERVICE_ADDRESS=https://host:port" (blank lines and lines starting
    // with "#" aside). It wins over an environment file's SERVICE_ADDRESS.
    static QString serviceFilePath();
    // The address the file names; none when there is no file. Throws
    // platform::cloud::ConfigurationError when it cannot be read or holds
    // anything else.
    static std::optional<QString> readServiceFile(const QString& path = serviceFilePath());
    // "host:port" (or "https://host:port") as the service's address; throws
    // ConfigurationError for anything else.
    static QString serviceAddressFrom(const QString& text);
    // Writes the file for a service, or removes it (none: this machine's own
    // backend). Throws ConfigurationError when it cannot.
    static void joinService(const std::optional<QString>& address, const QString& path = serviceFilePath());
    // "--service ADDRESS:PORT" (or "--service local") among the program's
    // arguments joins that service before start-up; throws
    // ConfigurationError for a missing or bad value.
    static void applyServiceArgument(const QStringList& arguments);

private:
    platform::Defaults& defaults_;
    bool isTestDistribution_;
    QString configFolder_;
    QString envPath_ = QStringLiteral("GoogleEnvSwitcher.env");
    Env env_ = Env::production;
};

QString rawValue(GoogleEnvSwitcher::Env env);
std::optional<GoogleEnvSwitcher::Env> fromRawValue(platform::RawTag<GoogleEnvSwitcher::Env>, const QString& raw);

// The base address of a web site in an environment.
QUrl webSiteURL(GoogleEnvSwitcher::Site site, GoogleEnvSwitcher::Env env);

}  // namespace tolva
