/*
 * Supplies the program's fixed facts, such as version, build, identifier and images, mostly from
 * its embedded resources. Most are computed at the first call and kept in function-local statics,
 * so the references returned stay valid and later calls do no work. Values the program cannot do
 * without end it through qFatal when missing, while optional ones come back empty. The resources
 * must be registered before the first read, so each function that opens one calls
 * ensureProgramResources() itself.
 */
#include "app/AppValues.h"

#include "app/GoogleEnvSwitcher.h"
#include "app/PrivilegeFlags.h"
#include "session/CommunicationContent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtGlobal>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must resolve at
// global scope.
static void initProgramResources() { Q_INIT_RESOURCE(tolva_resources); }

namespace tolva {

namespace {
const QJsonObject& infoDictionary() {
    static const QJsonObject info = [] {
        ensureProgramResources();
        QFile file(QStringLiteral(":/Info.json"));
        if (!file.open(QIODevice::ReadOnly)) qFatal("AppValues: the bundle information is missing");
        // Malformed JSON yields an empty object here; the failure then surfaces in the functions
        // that require a key.
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

const QString& bundleIdentifier() {
    static const QString identifier = [] {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleIdentifier"));
        if (!value.isString() || value.toString().isEmpty()) qFatal("AppValues: the bundle has no identifier");
        return value.toString();
    }();
    return identifier;
}

constexpr const char* appStoreIdentifier = "1493181640";
}  // namespace

void ensureProgramResources() {
    // The static's initialisation runs the registration once, even when several threads arrive
    // together.
    static const bool done = [] {
        initProgramResources();
        return true;
    }();
    (void)done;
}

const QString& appBuildString() {
    static const QString build = [] {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleVersion"));
        if (!value.isString()) qFatal("AppValues: the bundle version is missing");
        return value.toString();
    }();
    return build;
}

// Accepts one optional sign followed by ASCII digits: "+12" gives 12, while "1.2", " 7" and an
// empty text give none.
std::optional<qint64> parseBuildNumber(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) i = 1;
    // Covers both the empty text and a sign standing alone.
    if (i == text.size()) return std::nullopt;
    // Checked by hand because toLongLong() tolerates surrounding whitespace.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Only the range can still fail: 9223372036854775808 is one more than a qint64 holds.
    if (!ok) return std::nullopt;
    return value;
}

// None when the build text is not a plain integer, although appBuildString() still returns it.
std::optional<qint64> appBuildNumber() { return parseBuildNumber(appBuildString()); }

const std::optional<QString>& appVersionString() {
    static const std::optional<QString> version = []() -> std::optional<QString> {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
        // Unlike the build, a missing version is tolerated, and versionDescription() then leaves
        // its place empty.
        if (!value.isString()) return std::nullopt;
        return value.toString();
    }();
    return version;
}

bool isTestFlightBuild() {
#ifdef TOLVA_TEST_DISTRIBUTION
    return true;
#else
    return false;
#endif
}

// Takes all its inputs as parameters, so each combination can be tried without a bundle: false,
// "2.1", "345" and false give "App Store 2.1 (345) - production".
QString versionDescription(bool testFlight, const std::optional<QString>& version, const QString& build,
                           bool staging) {
    return (testFlight ? QStringLiteral("Testflight") : QStringLiteral("App Store")) + QLatin1Char(' ') +
           version.value_or(QString()) + QStringLiteral(" (") + build + QStringLiteral(") - ") +
           (staging ? QStringLiteral("staging") : QStringLiteral("production"));
}

const QString& appVersionDescription() {
    // The environment is read at the first call only; switching it later does not change this
    // text.
    static const QString description =
        versionDescription(isTestFlightBuild(), appVersionString(), appBuildString(),
                           GoogleEnvSwitcher::shared().env() == GoogleEnvSwitcher::Env::staging);
    return description;
}

const QString& keychainAccessGroup() {
    // An empty identifier has already ended the program in bundleIdentifier(), so the group is
    // never the bare prefix.
    static const QString group = QStringLiteral("Q4R6T2W9KX.") + bundleIdentifier();
    return group;
}

const QString& appStorePageAddress() {
    static const QString address = QStringLiteral("https://apps.apple.com/us/app/apple-store/id") +
                                   QLatin1String(appStoreIdentifier) + QStringLiteral("?mt=8");
    return address;
}

const QString& preferredLocalization() {
    // Fixed whatever the system language is; deviceLanguageCode() reports the user's own.
    static const QString localization = QStringLiteral("en");
    return localization;
}

std::optional<QString> deviceLanguageCode() {
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) return std::nullopt;
    // Only the first preference counts, cut at its first hyphen: "de-AT" gives "de" and
    // "zh-Hans-CN" gives "zh".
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
    static const QImage image = [] {
        ensureProgramResources();
        QImage loaded(QStringLiteral(":/background-party-darker.png"));
        // QImage reports a failed load only by being null, so without this test callers would get
        // an empty picture.
        if (loaded.isNull()) qFatal("AppValues: the image background-party-darker is missing");
        return loaded;
    }();
    return image;
}

// The order decides: Twilio credentials in the account content win even over smsDisabled. Without
// content or credentials, either flag is enough to refuse, and with neither flag sending is
// allowed.
bool canSendTextMessages(const QList<PrivilegeFlags>& privilegeFlags) {
    const std::optional<CommunicationContent> content = CommunicationContent::accountContent();
    if (content && content->twilioCredentials) return true;
    if (privilegeFlags.contains(PrivilegeFlags::smsDisabled)) return false;
    if (privilegeFlags.contains(PrivilegeFlags::noSms)) return false;
    return true;
}

}  // namespace tolva
