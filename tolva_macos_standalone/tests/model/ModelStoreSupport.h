/*
 * Gives store tests a fixture and the means to drive asynchronous work by hand. StoreTest builds
 * the environment first and only then takes the two databases from the current AppContext;
 * teardown runs the other way round. Queued work runs when a test drains the main queue, moves the
 * clock or waits in write(). LogTail can be used without the fixture, provided logging has been
 * switched on.
 */
#pragma once
// A fresh context per test (new event and gallery backends, empty record
// caches), manual time and log capture.

#include "services/AppContext.h"
#include "model/AttractScreen.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace modeltest {

using namespace platform::cloud;

// Runs what is queued on the main queue.
inline void drainMain() {
    // Several passes, because work run in one pass may queue more. The fixed count keeps work that
    // requeues itself from looping forever.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Moves manual time on in small steps, running the main queue after each.
inline void advance(double seconds, double step = 0.01) {
    // The 1e-9 keeps rounding in the summed steps from adding an extra one. The last step is cut
    // to fit: 0.025 seconds runs as 0.01, 0.01 and 0.005. The step must be positive or the loop
    // would not end.
    for (double done = 0; done < seconds - 1e-9; done += step) {
        platform::Clock::shared().advance(platform::seconds(std::min(step, seconds - done)));
        drainMain();
    }
}

// The log lines written since it was made.
class LogTail {
public:
    // Remembers the size in bytes; a file that does not exist yet counts as 0, so everything later
    // written to it is included.
    LogTail() : offset_(QFileInfo(path()).size()) {}
    QString text() const {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(offset_);
        return QString::fromUtf8(f.readAll());
    }
    int count(const QString& needle) const { return int(text().count(needle)); }

private:
    static QString path() { return QDir(platform::Folders::documents()).filePath(QString::fromLatin1(tolva::logFileName)); }
    qint64 offset_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment = std::make_unique<testsupport::TestEnvironment>();
        platform::Defaults::standard().setValue(QString::fromLatin1(tolva::loggingEnabledKey), true);
        db = tolva::AppContext::current().database();
        galleryDb = tolva::AppContext::current().galleryDatabase();
    }
    // Listeners go first, then the queue is drained while the databases still exist, and the
    // environment is released last.
    void TearDown() override {
        for (auto& registration : registrations) registration->remove();
        drainMain();
        db.reset();
        galleryDb.reset();
        environment.reset();
    }

    void write(const DocumentReference& ref, const QVariantMap& data) {
        bool done = false;
        ref.setData(data, [&](const std::optional<platform::Error>& error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    }

    void keep(std::shared_ptr<ListenerRegistration> registration) { registrations.push_back(std::move(registration)); }

    std::shared_ptr<Database> db;
    std::shared_ptr<Database> galleryDb;
    std::vector<std::shared_ptr<ListenerRegistration>> registrations;
    std::unique_ptr<testsupport::TestEnvironment> environment;
};

}  // namespace modeltest
