/*
 * Reads an app's settings from an XML property list and checks them. fromFile walks the dict pair
 * by pair, stores the values fieldFor knows, and ends with validate, which can also be called
 * alone. Each failure is thrown as a ConfigurationError.
 */
#include "platform/cloud/CloudOptions.h"

#include "platform/cloud/ConfigurationError.h"

#include <QFile>
#include <QHostAddress>
#include <QUrl>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace platform::cloud {

namespace {

// Points into o, so the result is good only as long as o lives; null marks a key to ignore.
QString* fieldFor(CloudOptions& o, const QString& key) {
    if (key == QLatin1String("PROJECT_ID")) return &o.projectID;
    if (key == QLatin1String("APP_ID")) return &o.appID;
    if (key == QLatin1String("API_KEY")) return &o.apiKey;
    if (key == QLatin1String("STORAGE_BUCKET")) return &o.storageBucket;
    if (key == QLatin1String("BUNDLE_ID")) return &o.bundleID;
    if (key == QLatin1String("SERVICE_ADDRESS")) return &o.serviceAddress;
    return nullptr;
}

}  // namespace

CloudOptions CloudOptions::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ConfigurationError(QStringLiteral("cannot read configuration file %1").arg(path));
    auto bad = [&](const QString& why) { return ConfigurationError(QStringLiteral("configuration file %1: %2").arg(path, why)); };

    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) throw bad(QStringLiteral("not a property list"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) throw bad(QStringLiteral("no top-level dict"));
    CloudOptions options;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) throw bad(QStringLiteral("expected a key"));
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) throw bad(QStringLiteral("key %1 has no value").arg(key));
        QString* field = fieldFor(options, key);
        if (!field) {
            // Skips the whole value, nested elements included, so an ignored key may hold any type
            // and the loop stays on the next key.
            xml.skipCurrentElement();
            continue;
        }
        if (xml.name() != QLatin1String("string")) throw bad(QStringLiteral("%1 must be a string").arg(key));
        *field = xml.readElementText();
    }
    // The loop also stops on malformed XML, so only this check tells a broken file from the end of
    // the dict.
    if (xml.hasError()) throw bad(xml.errorString());
    options.validate();
    return options;
}

void CloudOptions::validate() const {
    // One first character and up to 62 more make the limit of 63.
    static const QRegularExpression projectPattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,62}$"));
    if (!projectPattern.match(projectID).hasMatch())
        throw ConfigurationError(QStringLiteral("PROJECT_ID '%1' is missing or invalid").arg(projectID));
    if (appID.isEmpty()) throw ConfigurationError(QStringLiteral("APP_ID is missing"));
    if (!serviceAddress.isEmpty()) {
        const QUrl url(serviceAddress, QUrl::StrictMode);
        const QHostAddress host(url.host());
        const bool secure = url.scheme() == QLatin1String("https");
        const bool loopback = url.scheme() == QLatin1String("http") && (host.isLoopback() || url.host() == QLatin1String("localhost"));
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || !(secure || loopback))
            throw ConfigurationError(QStringLiteral("SERVICE_ADDRESS '%1' must be https://host:port (http only on loopback)").arg(serviceAddress));
    }
}

}  // namespace platform::cloud
