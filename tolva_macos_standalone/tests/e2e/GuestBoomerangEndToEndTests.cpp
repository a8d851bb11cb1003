// A boomerang in the whole program on a display (Xvfb): the seeded event
// offers photos and boomerangs, a guest records a boomerang with the synthetic camera, and
// the sound player plays the boomerang sound while it records and stops it
// when the recording ends.
#include "tests/e2e/GuestFlowEndToEndSupport.h"

#include "model/EventSettings.h"
#include "platform/foundation/NotificationCenter.h"
#include "video/SoundPlayer.h"

#include <mutex>

using namespace tolva;
using namespace tolva::e2e;
using CaptureType = EventSettings::CaptureType;

namespace {

// The seed with an event that offers photos and boomerangs, its sounds on (the
// boomerang's own sound switch left at its default).
QString writeBoomerangSeed(const QTemporaryDir& dir) {
    return writeSeed(dir, seedWithEvent([](QJsonObject& data) {
        data.insert("settings", QJsonObject{{"captureTypes", QJsonArray{"photo", "boomerang"}},
                                            {"countdownTimer", 1},
                                            {"soundEnabled", true},
                                            {"actions", QJsonArray{"email"}},
                                            {"brismereEnabled", false}});
    }));
}

// The sounds the sound player reports, in its order ("play boomerang",
// "stop boomerang", ...).
class ReportedSounds {
public:
    ReportedSounds()
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              SoundPlayer::soundNotification, nullptr, nullptr, [this](const platform::Notification& n) {
                  std::lock_guard lock(m_);
                  sounds_ << (n.userInfo.value("playing").toBool() ? QStringLiteral("play ") : QStringLiteral("stop ")) +
                                 n.userInfo.value("sound").toString();
              })) {}
    ~ReportedSounds() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    QStringList all() {
        std::lock_guard lock(m_);
        return sounds_;
    }

private:
    std::mutex m_;
    QStringList sounds_;
    platform::NotificationCenter::Token token_;
};

}  // namespace

TEST(GuestBoomerangEndToEnd, ARecordedBoomerangPlaysItsSoundWhileRecording) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    QTemporaryDir seedDir;
    const QString seedFile = writeBoomerangSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    const std::optional<Event> event = Current::event();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->settings.captureTypes(*event), (std::set<CaptureType>{CaptureType::photo, CaptureType::boomerang}));
    ASSERT_TRUE(event->settings.soundEnabled);
    ASSERT_TRUE(event->settings.soundDuringBoomerangRecord);

    // The guest records a boomerang; the recording ends and its preview
    // comes.
    ReportedSounds reported;
    ASSERT_NO_FATAL_FAILURE(run.takePhoto(QStringLiteral("Boomerang")));
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session);
    session->semaphore.wait();
    const CaptureType recorded = session->captureType;
    session->semaphore.signal();
    EXPECT_EQ(recorded, CaptureType::boomerang);

    // The sound started with the recording and stopped at its end, once.
    QStringList boomerang;
    ASSERT_TRUE(runUntil([&] {
        boomerang = reported.all().filter(QStringLiteral(" boomerang"));
        return boomerang.size() >= 2;
    }, 30000)) << "reported: " << reported.all().join(", ").toStdString();
    EXPECT_EQ(boomerang, (QStringList{QStringLiteral("play boomerang"), QStringLiteral("stop boomerang")}))
        << "reported: " << reported.all().join(", ").toStdString();
}
