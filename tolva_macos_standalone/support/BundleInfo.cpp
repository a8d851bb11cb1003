/*
 * Parses the embedded Info.json once into a shared JSON object and serves the identifier, build
 * and version from it. Each getter keeps its result in a function-local static, so the checks run
 * once even when several threads call. infoDictionary() registers the resources before opening the
 * file, so callers need no set-up order.
 */
#include "support/BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// Outside the namespace because Q_INIT_RESOURCE declares a global function, which would not be
// found from within tolva.
static void initProgramResources() { Q_INIT_RESOURCE(tolva_resources); }

namespace tolva {

namespace {
const QJsonObject& infoDictionary() {
    static const QJsonObject info = [] {
        ensureProgramResources();
        QFile file(QStringLiteral(":/Info.json"));
        if (!file.open(QIODevice::ReadOnly)) qFatal("BundleInfo: the bundle information is missing");
        // Text that is no JSON object gives an empty one: the identifier and build getters then
        // stop the program, while the version is none.
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

}  // namespace

const QString& bundleIdentifier() {
    static const QString identifier = [] {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleIdentifier"));
        if (!value.isString() || value.toString().isEmpty()) qFatal("BundleInfo: the bundle has no identifier");
        return value.toString();
    }();
    return identifier;
}

void ensureProgramResources() {
    static const bool done = [] {
        initProgramResources();
        return true;
    }();
    (void)done;
}

const QString& appBuildString() {
    static const QString build = [] {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleVersion"));
        if (!value.isString()) qFatal("BundleInfo: the bundle version is missing");
        return value.toString();
    }();
    return build;
}

std::optional<qint64> parseBuildNumber(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) i = 1;
    // Refuses empty text and a lone sign.
    if (i == text.size()) return std::nullopt;
    // Checked by hand because toLongLong would also accept surrounding white space.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Only overflow still fails here: 9223372036854775807 passes, 9223372036854775808 gives none.
    if (!ok) return std::nullopt;
    return value;
}

std::optional<qint64> appBuildNumber() { return parseBuildNumber(appBuildString()); }

const std::optional<QString>& appVersionString() {
    static const std::optional<QString> version = []() -> std::optional<QString> {
        const QJsonValue value = infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
        if (!value.isString()) return std::nullopt;
        return value.toString();
    }();
    return version;
}

}  // namespace tolva
