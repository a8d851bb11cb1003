/*
 * Answers questions about the running build, its store and web addresses, the user's language and
 * the right to send texts. Fixed values sit in function-local statics: the first call computes
 * them and later calls return a reference to the same object, valid until the process ends. The
 * language code and the text-message answer are worked out anew on each call, so they follow
 * changes in the system or the account.
 */
#include "services/AppValues.h"

#include "services/GoogleEnvSwitcher.h"
#include "model/PrivilegeFlags.h"
#include "session/CommunicationContent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtGlobal>

namespace tolva {

namespace {
constexpr const char* appStoreIdentifier = "1493181640";
}  // namespace

bool isTestFlightBuild() {
#ifdef TOLVA_TEST_DISTRIBUTION
    return true;
#else
    return false;
#endif
}

// An absent version leaves its place empty but keeps the spaces around it: true, no version, "812"
// and true give "Testflight  (812) - staging", with two spaces.
QString versionDescription(bool testFlight, const std::optional<QString>& version, const QString& build,
                           bool staging) {
    return (testFlight ? QStringLiteral("Testflight") : QStringLiteral("App Store")) + QLatin1Char(' ') +
           version.value_or(QString()) + QStringLiteral(" (") + build + QStringLiteral(") - ") +
           (staging ? QStringLiteral("staging") : QStringLiteral("production"));
}

const QString& appVersionDescription() {
    static const QString description =
        versionDescription(isTestFlightBuild(), appVersionString(), appBuildString(),
                           GoogleEnvSwitcher::shared().env() == GoogleEnvSwitcher::Env::staging);
    return description;
}

const QString& keychainAccessGroup() {
    static const QString group = QStringLiteral("Q4R6T2W9KX.") + bundleIdentifier();
    return group;
}

const QString& appStorePageAddress() {
    static const QString address = QStringLiteral("https://apps.apple.com/us/app/apple-store/id") +
                                   QLatin1String(appStoreIdentifier) + QStringLiteral("?mt=8");
    return address;
}

const QString& appStoreReviewAddress() {
    static const QString address =
        QStringLiteral("https://apps.apple.com/app/id") + QLatin1String(appStoreIdentifier) + QStringLiteral("?action=write-review");
    return address;
}

const QString& makerWebSiteAddress() {
    static const QString address = QStringLiteral("https://tolva.events");
    return address;
}

const QString& preferredLocalization() {
    static const QString localization = QStringLiteral("en");
    return localization;
}

std::optional<QString> deviceLanguageCode() {
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) return std::nullopt;
    // The list is in order of preference. "pt-BR" is cut at the first hyphen to "pt", and "de"
    // without a hyphen is returned whole.
    const QString code = languages.first().section(QLatin1Char('-'), 0, 0);
    if (code.isEmpty()) qFatal("AppValues: a preferred language without a language code");
    return code;
}

const QMap<QString, QString>& resellerIconNames() {
    static const QMap<QString, QString> names{{QStringLiteral("fRq2xWb8cJdVuYk3NpLm7TzE4aH1"),
                                               QStringLiteral("fRq2xWb8cJdVuYk3NpLm7TzE4aH1")}};
    return names;
}

const QImage& partyBackgroundImage() {
    // The lambda runs once. The resources must be registered before the load, since a ":/" path is
    // found only among registered ones; a null image stops the program here instead of leaving
    // guest screens without a background.
    static const QImage image = [] {
        ensureProgramResources();
        QImage loaded(QStringLiteral(":/background-party-darker.png"));
        if (loaded.isNull()) qFatal("AppValues: the image background-party-darker is missing");
        return loaded;
    }();
    return image;
}

// Credentials are tested first so that they outweigh the flags: an account with both credentials
// and smsDisabled gets true. Without credentials either flag alone gives false, and an empty list
// gives true.
bool canSendTextMessages(const QList<PrivilegeFlags>& privilegeFlags) {
    const std::optional<CommunicationContent> content = CommunicationContent::accountContent();
    if (content && content->twilioCredentials) return true;
    if (privilegeFlags.contains(PrivilegeFlags::smsDisabled)) return false;
    if (privilegeFlags.contains(PrivilegeFlags::noSms)) return false;
    return true;
}

}  // namespace tolva
