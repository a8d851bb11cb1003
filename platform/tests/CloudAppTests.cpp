// Backend app instances configured from their configuration files.
#include "CloudTestSupport.h"

#include "platform/cloud/ConfigurationError.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace cloudtest;

namespace {

// Writes small property lists into a temporary folder, configures backend app instances from them,
// and checks what was read and what was refused. The helpers build the XML text, the fixture's
// write puts it on disk, and CloudApp::configure gets the path. Configured apps stay registered by
// name beyond the call, so the fixture removes them after each test; otherwise a later configure
// under the same name would throw for the wrong reason.
QString plist(const QString& body) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n%1</dict>\n</plist>\n")
        .arg(body);
}

// Neither the key nor the value is XML-escaped, so callers must pass text without < or &.
QString entry(const char* key, const char* value) {
    return QStringLiteral("  <key>%1</key>\n  <string>%2</string>\n").arg(QLatin1String(key), QLatin1String(value));
}

class CloudAppTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloudApp::remove(CloudApp::defaultAppName);
        CloudApp::remove("brismere");
    }
    // The file is flushed and closed when f goes out of scope, so its content is on disk before
    // the caller uses the path. Writing the same name again replaces the old content.
    QString write(const QString& name, const QString& content) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
        return path;
    }
    QTemporaryDir dir{platform::Folders::temporary() + "/cloud-config-XXXXXX"};
};

TEST_F(CloudAppTest, EventAndGalleryBackendsComeFromTheirOwnFilesAndStoresApart) {
    // IS_ADS_ENABLED is a boolean that no option takes: a value that is not text is tolerated
    // there, though it is refused for PROJECT_ID.
    const QString eventFile = write("Backend-PROD.plist",
                                    plist(entry("API_KEY", "key-1") + entry("PROJECT_ID", "tolva-events-prod") +
                                          entry("APP_ID", "1:100:linux:aa") + entry("STORAGE_BUCKET", "events.example") +
                                          "  <key>IS_ADS_ENABLED</key>\n  <false/>\n" + entry("BUNDLE_ID", "com.example.tolva")));
    const QString galleryFile = write("Backend-brismere-PROD.plist",
                                      plist(entry("PROJECT_ID", "tolva-gallery-prod") + entry("APP_ID", "1:200:linux:bb")));
    EXPECT_EQ(Database::database(), nullptr);

    auto eventApp = CloudApp::configure(eventFile);
    auto galleryApp = CloudApp::configure("brismere", galleryFile);
    EXPECT_EQ(CloudApp::instance(), eventApp);
    EXPECT_EQ(CloudApp::instance("brismere"), galleryApp);
    EXPECT_EQ(CloudApp::instance("other"), nullptr);
    EXPECT_EQ(eventApp->options(), (CloudOptions{.projectID = "tolva-events-prod", .appID = "1:100:linux:aa", .apiKey = "key-1",
                                                 .storageBucket = "events.example", .bundleID = "com.example.tolva", .serviceAddress = {}}));
    EXPECT_EQ(galleryApp->options().projectID, QStringLiteral("tolva-gallery-prod"));
    // The name is already taken, so even the very same file is refused.
    EXPECT_THROW(CloudApp::configure("brismere", galleryFile), ConfigurationError);

    auto events = Database::database();
    auto galleries = Database::database(galleryApp);
    ASSERT_TRUE(events && galleries);
    EXPECT_EQ(Database::database(eventApp), events);
    // Both stores get the same document path; were they shared, the second write would replace the
    // first and the event read below would give "gallery".
    ASSERT_FALSE(awaitSet(events->document("things/one"), {{"from", "events"}}));
    ASSERT_FALSE(awaitSet(galleries->document("things/one"), {{"from", "gallery"}}));
    EXPECT_EQ(awaitData(events->document("things/one"))["from"], QVariant("events"));
    EXPECT_EQ(awaitData(galleries->document("things/one"))["from"], QVariant("gallery"));
    // The project id becomes part of this file name, so an id holding a slash could lead out of
    // the folder.
    EXPECT_EQ(eventApp->databaseFilePath(), QDir(platform::Folders::applicationSupport()).filePath("cloud/tolva-events-prod.sqlite"));
    EXPECT_TRUE(QFileInfo::exists(eventApp->databaseFilePath()));
}

TEST_F(CloudAppTest, UnusableConfigurationFilesAreRefused) {
    // The truncated case keeps 120 characters. The XML line takes 39 with its newline and the
    // DOCTYPE line ends past 140, so the text stops inside the DOCTYPE.
    const struct {
        const char* name;
        QString content;  // empty: no file
    } cases[] = {
        {"missing file", {}},
        {"not XML", "PROJECT_ID=abc"},
        {"not a property list", "<?xml version=\"1.0\"?><dict><key>PROJECT_ID</key><string>abc</string></dict>"},
        {"truncated", plist(entry("PROJECT_ID", "abc") + entry("APP_ID", "1")).left(120)},
        {"no project", plist(entry("APP_ID", "1:1:linux:a"))},
        {"no app id", plist(entry("PROJECT_ID", "abc"))},
        {"project id naming another folder", plist(entry("PROJECT_ID", "../../escape") + entry("APP_ID", "1"))},
        {"project id with a slash", plist(entry("PROJECT_ID", "a/b") + entry("APP_ID", "1"))},
        {"project id not text", plist("  <key>PROJECT_ID</key>\n  <integer>7</integer>\n" + entry("APP_ID", "1"))},
    };
    for (const auto& c : cases) {
        const QString path = c.content.isEmpty() ? dir.filePath("absent.plist") : write("bad.plist", c.content);
        EXPECT_THROW(CloudApp::configure(path), ConfigurationError) << c.name;
        // A refused file must leave no default app behind, or the next case would throw because
        // the name is taken and prove nothing.
        EXPECT_EQ(CloudApp::instance(), nullptr) << c.name;
    }
}

}  // namespace
