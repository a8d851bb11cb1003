// Music tracks and interface sounds (no audio device: the sound switch and
// the order of play and stop go through an injected player).
#include "VideoTestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/media/MovieInfo.h"
#include "video/AudioTrackManager.h"
#include "video/SoundPlayer.h"

#include <QFile>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QResource>
#include <mutex>

using namespace tolva;

namespace {

// Covers the two halves of the app's sound: the music tracks kept as files in a folder, and the
// short interface sounds. The track tests import small files into a temporary folder through
// AudioTrackManager and steer its choice through the selection in the device settings, which
// tracks() also rewrites. The player tests give SoundPlayer a factory that makes FakePlayer
// objects, all writing to one Journal. Since playing happens on the sound queue, they drain that
// queue before reading the journal.
class AudioTrackTest : public videotest::VideoTest {
protected:
    void SetUp() override {
        // The base class creates the test environment, so it runs first and the manager is built
        // with fresh settings in place.
        VideoTest::SetUp();
        // Nothing here creates the folder; that is left to the manager.
        folder = dir.filePath("audiotracks");
        manager = std::make_unique<AudioTrackManager>(folder, url("music-1.mp3"));
    }
    void selectTracks(const QStringList& selection) {
        DeviceSettings s;
        s.audioTrackSelectedPathComponents = selection;
        Current::setDeviceSettings(s);
    }
    QString touch(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Five bytes that are no real audio: importing copies without decoding, and the track list
        // later reports a fileSize of 5.
        f.write("sound");
        return path;
    }
    QString folder;
    std::unique_ptr<AudioTrackManager> manager;
};

TEST_F(AudioTrackTest, DefaultFirstThenNewestFirst) {
    auto tracks = manager->tracks();
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_TRUE(tracks[0].isDefault);
    EXPECT_EQ(tracks[0].lastPathComponent, "AUDIOTRACKDEFAULT");
    const auto older = manager->importTrack(QUrl::fromLocalFile(touch("Song.m4a")));
    ASSERT_TRUE(older);
    // Six random characters go between the base name and the extension, so the same file can be
    // imported twice without a clash.
    EXPECT_TRUE(QRegularExpression("^Song-[A-Za-z0-9]{6}\\.m4a$").match(*older).hasMatch());
    // Birth times come from the file system's clock, not ours: the next file
    // is made once that clock has moved past the first one's.
    const auto added = [](const QFileInfo& f) { return f.birthTime().isValid() ? f.birthTime() : f.metadataChangeTime(); };
    const QDateTime olderBorn = added(QFileInfo(QDir(folder).filePath(*older)));
    ASSERT_TRUE(olderBorn.isValid());
    ASSERT_TRUE(wait([&] {
        QFile probe(dir.filePath("clock-probe"));
        // Opening an existing file would keep its old birth time, so the probe is removed and made
        // anew on each try.
        probe.remove();
        return probe.open(QIODevice::WriteOnly) && added(QFileInfo(probe.fileName())) > olderBorn;
    }));
    const auto newer = manager->importTrack(QUrl::fromLocalFile(touch("Song.m4a")));
    ASSERT_TRUE(newer);
    EXPECT_NE(*older, *newer);
    tracks = manager->tracks();
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[1].lastPathComponent, *newer);
    EXPECT_EQ(tracks[2].lastPathComponent, *older);
    EXPECT_EQ(tracks[2].fileSize, 5);
    manager->deleteTrack(tracks[0]);  // the built-in track: nothing happens
    manager->deleteTrack(tracks[2]);
    // Of three tracks two remain after two deletions, so the call for the built-in one did
    // nothing.
    EXPECT_EQ(manager->tracks().size(), 2);
    // An import that fails returns nothing.
    EXPECT_FALSE(manager->importTrack(url("missing.mp3")));
}

TEST_F(AudioTrackTest, SelectionIsPrunedAndPickedFrom) {
    selectTracks({});
    EXPECT_FALSE(manager->defaultTrack());
    const auto name = manager->importTrack(QUrl::fromLocalFile(touch("a.mp3")));
    selectTracks({"AUDIOTRACKDEFAULT", "gone.mp3"});
    // One of the two selected entries has no file, so either outcome is allowed. Ten tries make it
    // likely that both are met.
    for (int i = 0; i < 10; ++i) {
        const auto pick = manager->defaultTrack();  // the built-in track, or none for the missing one
        EXPECT_TRUE(!pick || *pick == url("music-1.mp3"));
    }
    // Called for its side effect: listing the tracks drops selected names without a file and
    // stores the shortened selection. After that the pick has a single candidate.
    manager->tracks();
    EXPECT_EQ(Current::deviceSettings()->audioTrackSelectedPathComponents, QStringList{"AUDIOTRACKDEFAULT"});
    EXPECT_EQ(manager->defaultTrack(), url("music-1.mp3"));
    selectTracks({*name});
    EXPECT_EQ(manager->defaultTrack(), QUrl::fromLocalFile(QDir(folder).filePath(*name)));
    // Selection entries are names inside the folder, never paths out of it.
    selectTracks({"../audiotracks/" + *name});
    // The path leads back to a file that exists, so it is turned down for its form and not because
    // the track is missing.
    EXPECT_FALSE(manager->defaultTrack());
}

TEST(ShippedSounds, AreGeneratedResourcesThatDecode) {
    // The sounds are reached by casting 0 to 8. A value added after these stays unchecked until
    // the bound is raised.
    for (int i = 0; i < 9; ++i) {
        const QString name = SoundPlayer::resourceName(SoundPlayer::Sound(i));
        EXPECT_TRUE(QResource(":/sounds/" + name).isValid()) << name.toStdString();
    }
    QTemporaryDir tmp;
    const QString music = tmp.filePath("music-1.mp3");
    // The resource is copied to disk first, as the probe is given a plain file path.
    ASSERT_TRUE(QFile::copy(":/sounds/music-1.mp3", music));
    auto info = platform::MovieInfo::probe(music);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, "mp3");
    EXPECT_GT(info->duration, 20);
}

// Records what the sound queue did, in order.
struct Journal {
    // Lines are added from the sound queue and read from the test's thread. read() hands out a
    // copy made under the lock.
    std::mutex lock;
    QStringList lines;
    void add(const QString& s) {
        std::lock_guard g(lock);
        lines << s;
    }
    QStringList read() {
        std::lock_guard g(lock);
        return lines;
    }
};

class FakePlayer : public SoundPlayer::Player {
public:
    FakePlayer(QString name, std::shared_ptr<Journal> j) : name_(std::move(name)), journal_(std::move(j)) {}
    // Stays true from play() until stop(), as if the sound never ended, so a second playSound()
    // always meets a player that is still running.
    bool isPlaying() const override { return playing_; }
    void play() override {
        playing_ = true;
        journal_->add("play " + name_);
    }
    void stop() override {
        playing_ = false;
        journal_->add("stop " + name_);
    }
    void setCurrentTime(double s) override { journal_->add(QString("rewind %1 %2").arg(name_).arg(s)); }

private:
    QString name_;
    std::shared_ptr<Journal> journal_;
    bool playing_ = false;
};

TEST(SoundPlayerTest, EventSwitchGatesAllButConnectionSounds) {
    auto journal = std::make_shared<Journal>();
    std::optional<bool> enabled;  // no event
    SoundPlayer player([journal](SoundPlayer::Sound s, const QString&) -> std::unique_ptr<SoundPlayer::Player> {
        // Each fake is named after its sound's raw value, which is what the journal lines show.
        // The switch below captures `enabled` by reference, so later changes take effect without a
        // new player.
        return std::make_unique<FakePlayer>(rawValue(s), journal);
    }, [&] { return enabled; });
    // An empty block run synchronously returns only once the blocks queued before it are done.
    // Calling this before `enabled` changes also keeps earlier sounds under the old value.
    auto settle = [&] { SoundPlayer::queue()->sync([] {}); };
    player.playSound(SoundPlayer::Sound::shutter);
    player.playSound(SoundPlayer::Sound::connected);
    settle();
    // Without an event the switch counts as off: the shutter is silent, the connection sound is
    // not.
    EXPECT_EQ(journal->read(), QStringList{"play connected"});
    enabled = false;
    player.playSound(SoundPlayer::Sound::countdownSecond);
    player.stopSound(SoundPlayer::Sound::countdownSecond);
    player.playSound(SoundPlayer::Sound::disconnected);
    settle();
    // While the switch is off, stopSound() is ignored too, so it leaves no stop or rewind line.
    EXPECT_EQ(journal->read(), (QStringList{"play connected", "play disconnected"}));
    enabled = true;
    // The queue has just been drained, so nothing else is using the list when it is cleared
    // without the lock.
    journal->lines.clear();
    player.playSound(SoundPlayer::Sound::countdownSecond);
    player.playSound(SoundPlayer::Sound::countdownSecond);  // restarts from the beginning
    player.stopSound(SoundPlayer::Sound::boomerang);       // not playing: only rewinds
    settle();
    // A restart is stop, rewind, play, in that order. stopSound() calls stop() on the idle
    // boomerang player as well, so its rewind also follows a stop line.
    EXPECT_EQ(journal->read(), (QStringList{"play countdownSecond", "stop countdownSecond", "rewind countdownSecond 0",
                                            "play countdownSecond", "stop boomerang", "rewind boomerang 0"}));
    EXPECT_EQ(platform::fromRawValue<SoundPlayer::Sound>(QStringLiteral("countdownTrigger")),
              SoundPlayer::Sound::countdownTrigger);
    EXPECT_FALSE(platform::fromRawValue<SoundPlayer::Sound>(QStringLiteral("beep")));
}

}  // namespace
