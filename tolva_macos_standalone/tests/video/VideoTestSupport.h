#pragma once
// Helpers of the video tests: a fresh temporary folder, generated clips and
// a fresh test environment (context and clock) for the settings the writers read.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/media/MediaClips.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace videotest {

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override { env.emplace(time()); }
    void TearDown() override { env.reset(); }
    // Real time unless a test moves the clock by hand.
    virtual testsupport::TestEnvironment::Time time() const { return testsupport::TestEnvironment::Time::real; }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    QUrl clip(const QString& name, testsupport::ClipSpec spec) {
        const QUrl u = url(name);
        EXPECT_TRUE(testsupport::makeClip(u.toLocalFile(), spec));
        return u;
    }
    static testsupport::ClipSpec spec(int frames, double fps, QSize size = QSize(160, 120), bool audio = false) {
        testsupport::ClipSpec s;
        s.frames = frames;
        s.fps = fps;
        s.size = size;
        s.audio = audio;
        return s;
    }
    static std::vector<int> indices(const QUrl& u) {
        std::vector<int> out;
        for (const auto& f : testsupport::readFrames(u.toLocalFile()))
            out.push_back(f.index);
        return out;
    }
    // Waits, running the main queue, until `done` holds (a failure bound only).
    // Only catches hangs: encoding under the sanitizers beside other test binaries is slow.
    static bool wait(const std::function<bool()>& done) { return testsupport::spinUntil(done, 180000); }
    // Waits, running the main queue, until no block is waiting or running on
    // a background queue: an answer that came once cannot come again after it.
    static bool settled() {
        return wait([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); });
    }

    QTemporaryDir dir;
    std::optional<testsupport::TestEnvironment> env;
};

}  // namespace videotest
