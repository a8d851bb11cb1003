/*
 * Gives the record tests a window onto the program's log and a default cloud app built from files
 * written on the spot. A test takes a mark with startLogCapture(), runs the code under test and
 * reads what was added through logSince(). The cloud half writes a configuration file named after
 * the project, then replaces the default app with one configured from it.
 */
#include "RecordTestSupport.h"

#include "platform/cloud/CloudApp.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace recordtest {

namespace {
class RemoveDefaultCloudApp : public ::testing::Environment {
public:
    void TearDown() override {
        platform::cloud::CloudApp::remove(QLatin1String(platform::cloud::CloudApp::defaultAppName));
    }
};

QString logPath() { return platform::Folders::documents() + QStringLiteral("/") + QLatin1String(tolva::logFileName); }
}  // namespace

qint64 startLogCapture() {
    platform::Defaults::standard().setValue(QLatin1String(tolva::loggingEnabledKey), true);
    // The mark is written before the size is taken, so its own line lies before the returned
    // offset.
    tolva::WLog(QStringLiteral("test mark"));
    return QFile(logPath()).size();
}

QString logSince(qint64 mark) {
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    file.seek(mark);
    return QString::fromUtf8(file.readAll());
}

void useDefaultCloudApp(const QString& projectId, bool corrupt) {
    // The static initialiser runs once per process, so repeated calls register a single cleanup.
    static const bool cleanupRegistered = (::testing::AddGlobalTestEnvironment(new RemoveDefaultCloudApp), true);
    (void)cleanupRegistered;
    const QString folder = platform::Folders::applicationSupport() + QStringLiteral("/cloud");
    QDir().mkpath(folder);
    if (corrupt) {
        QFile db(folder + QLatin1Char('/') + projectId + QStringLiteral(".sqlite"));
        db.open(QIODevice::WriteOnly | QIODevice::Truncate);
        db.write(QByteArray(4096, 'x'));
    }
    const QString config = folder + QLatin1Char('/') + projectId + QStringLiteral(".plist");
    QFile file(config);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>PROJECT_ID</key><string>%1</string>"
                              "<key>APP_ID</key><string>1:1:linux:test</string></dict></plist>\n")
                   .arg(projectId)
                   .toUtf8());
    // Closing flushes the buffered text before configure() is given the path.
    file.close();
    platform::cloud::CloudApp::remove(QLatin1String(platform::cloud::CloudApp::defaultAppName));
    platform::cloud::CloudApp::configure(config);
}

}  // namespace recordtest
