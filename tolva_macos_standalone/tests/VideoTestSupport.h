/*
 * Gives each video test a temporary folder and neutral settings, so results do not depend on what
 * an earlier test left behind. A test derives from VideoTest, describes a clip with a ClipSpec,
 * has it written into the folder, and compares the frame indices read back. The settings live in
 * tolva::Current, shared by the whole process: they are saved and cleared before the test and put
 * back after it.
 */
#pragma once
// Helpers of the video tests: a fresh temporary folder, generated clips and
// the settings the writers read, put back after each test.

#include "platform/foundation/Folders.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/media/MediaClips.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace videotest {

class VideoTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this must call it, or TearDown puts back empty values
    // instead of the real ones.
    void SetUp() override {
        savedGlobal = tolva::Current::deviceSettingsGlobal();
        savedSettings = tolva::Current::deviceSettings();
        savedAccount = tolva::Current::userAccount();
        tolva::Current::setDeviceSettingsGlobal(std::nullopt);
        tolva::Current::setDeviceSettings(std::nullopt);
        tolva::Current::setUserAccount(std::nullopt);
    }
    void TearDown() override {
        tolva::Current::setDeviceSettingsGlobal(savedGlobal);
        tolva::Current::setDeviceSettings(savedSettings);
        tolva::Current::setUserAccount(savedAccount);
    }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    // A failed write marks the test as failed but still returns the address, because a function
    // with a return value cannot use ASSERT.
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
    static bool wait(const std::function<bool()>& done) { return testsupport::spinUntil(done, 60000); }

    QTemporaryDir dir;
    std::optional<tolva::DeviceSettingsGlobal> savedGlobal;
    std::optional<tolva::DeviceSettings> savedSettings;
    std::optional<QVariantMap> savedAccount;
};

}  // namespace videotest
