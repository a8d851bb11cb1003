/*
 * Plays short interface sounds on one serial queue. A call to play or stop first checks the sound
 * switch on the caller's thread, then queues a block that announces the sound and works its
 * player. The blocks hold the shared Players record and not the SoundPlayer, so they stay valid
 * when the object goes first. Players are loaded by a block queued in the constructor, ahead of
 * any sound, and are torn down on the same queue.
 */
#include "video/SoundPlayer.h"

#include "support/WLog.h"
#include "session/Current.h"
#include "video/AudioOutputs.h"
#include "platform/foundation/NotificationCenter.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QUrl>

namespace tolva {

namespace {

// Serves both directions of the text conversion and also drives the loading loop, so a sound left
// out here would get no player. The table's size, the array in Players and resourceName() have to
// grow together with the enum.
constexpr platform::CaseTextTable<SoundPlayer::Sound, 9> soundTexts{{
    {SoundPlayer::Sound::activate, "activate"},
    {SoundPlayer::Sound::deactivate, "deactivate"},
    {SoundPlayer::Sound::recognize, "recognize"},
    {SoundPlayer::Sound::countdownSecond, "countdownSecond"},
    {SoundPlayer::Sound::countdownTrigger, "countdownTrigger"},
    {SoundPlayer::Sound::boomerang, "boomerang"},
    {SoundPlayer::Sound::connected, "connected"},
    {SoundPlayer::Sound::disconnected, "disconnected"},
    {SoundPlayer::Sound::shutter, "shutter"},
}};

// A sound of the program's resources played through QMediaPlayer (WAV and
// MP3 alike), living on the sound queue's thread.
class MediaPlayer : public SoundPlayer::Player {
public:
    explicit MediaPlayer(const QString& resource) {
        output_ = makeAudioOutputIfAny(&player_);
        if (output_) player_.setAudioOutput(output_);
        player_.setSource(QUrl(QStringLiteral("qrc:/sounds/") + resource));
    }
    // The GStreamer back end's decoder reports its pads going away to the
    // player: drop the source while the player is still whole.
    ~MediaPlayer() override {
        player_.stop();
        player_.setSource(QUrl());
    }
    bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
    // Nothing to be heard without an audio device.
    void play() override {
        if (output_) player_.play();
    }
    void stop() override { player_.stop(); }
    // QMediaPlayer counts in whole milliseconds: 1.5 s becomes 1500, and a fraction of a
    // millisecond is cut off.
    void setCurrentTime(double seconds) override { player_.setPosition(qint64(seconds * 1000)); }

private:
    QMediaPlayer player_;
    QAudioOutput* output_ = nullptr;
};

void announce(const QString& sound, bool playing) {
    platform::NotificationCenter::defaultCenter().post(SoundPlayer::soundNotification, nullptr,
                                                       {{QStringLiteral("sound"), sound}, {QStringLiteral("playing"), playing}});
}

const QString inputClickResource = QStringLiteral("input-click.wav");

}  // namespace

// Touched only by blocks on the sound queue, which is why it needs no lock. The array is indexed
// by the enum's value, 0 for activate up to 8 for shutter.
struct SoundPlayer::Players {
    std::array<std::unique_ptr<Player>, 9> sounds;
    // The key click's player, made on the first click.
    std::unique_ptr<Player> inputClick;
    // Set once by releasePlayers() and not cleared again; it keeps a later key click from making a
    // new player.
    bool released = false;
};

QString rawValue(SoundPlayer::Sound sound) { return platform::textForCase(soundTexts, sound); }
std::optional<SoundPlayer::Sound> fromRawValue(platform::RawTag<SoundPlayer::Sound>, const QString& raw) {
    return platform::caseForText(soundTexts, raw);
}

QString SoundPlayer::resourceName(Sound sound) {
    switch (sound) {
    case Sound::activate: return QStringLiteral("voice-activate.mp3");
    case Sound::deactivate: return QStringLiteral("voice-deactivate.mp3");
    case Sound::recognize: return QStringLiteral("voice-recognize-1.mp3");
    case Sound::countdownSecond: return QStringLiteral("countdown-second.wav");
    case Sound::countdownTrigger: return QStringLiteral("countdown-trigger.wav");
    case Sound::boomerang: return QStringLiteral("boomerang-10s-mono.wav");
    case Sound::connected: return QStringLiteral("connected.wav");
    case Sound::disconnected: return QStringLiteral("disconnected.wav");
    case Sound::shutter: return QStringLiteral("camera-shutter.mp3");
    }
    // Reached only with a value outside the enum; the switch has no default.
    return {};
}

platform::DispatchQueuePtr SoundPlayer::queue() {
    // One queue serves all SoundPlayer objects, so their sounds share a single order.
    static const auto q = platform::DispatchQueue::serial(QStringLiteral("com.merrowick.soundmanager"));
    return q;
}

SoundPlayer& SoundPlayer::shared() {
    static SoundPlayer instance(
        [](Sound, const QString& resource) -> std::unique_ptr<Player> { return std::make_unique<MediaPlayer>(resource); },
        []() -> std::optional<bool> {
            // Asked anew at each check, so a changed event or switch counts from the next sound
            // on.
            const auto event = Current::event();
            if (!event)
                return std::nullopt;
            return event->settings.soundEnabled;
        });
    // A static initializer registers the routine just once, on the first call, however often
    // shared() is used. By then the instance exists, so the routine finds it ready.
    static const bool releasedWithApplication = [] {
        // Run by the application object's destructor, before static objects go.
        qAddPostRoutine([] { shared().releasePlayers(); });
        return true;
    }();
    (void)releasedWithApplication;
    return instance;
}

SoundPlayer::SoundPlayer(PlayerFactory factory, std::function<std::optional<bool>()> soundEnabled)
    : soundEnabled_(std::move(soundEnabled)), players_(std::make_shared<Players>()) {
    // Loading the media back end takes long: the caller does not wait for it.
    queue_->async([players = players_, factory = std::move(factory)] {
        // With an empty factory the array stays empty, and sounds are then announced without being
        // heard.
        if (!factory || players->released)
            return;
        for (const auto& [sound, text] : soundTexts)
            players->sounds[size_t(sound)] = factory(sound, resourceName(sound));
    });
}

SoundPlayer::~SoundPlayer() {
    // The players are destroyed on the queue they were made on, after blocks already waiting
    // there. The destructor does not wait; the captured pointer keeps the record alive until the
    // block has run.
    queue_->async([players = players_] {
        players->sounds = {};
        players->inputClick.reset();
    });
}

void SoundPlayer::releasePlayers() {
    // Waiting matters here: the caller goes on only once the players are gone. Blocks queued
    // earlier run first, including the loading of the sounds.
    queue_->sync([players = players_] {
        players->released = true;
        players->sounds = {};
        players->inputClick.reset();
    });
}

bool SoundPlayer::allowed(Sound sound) const {
    if (std::find(ignoresSettings.begin(), ignoresSettings.end(), sound) != ignoresSettings.end())
        return true;
    // No event counts as switched off, and so does a missing callback, which is tested first
    // because calling an empty std::function throws.
    return soundEnabled_ && soundEnabled_().value_or(false);
}

void SoundPlayer::playSound(Sound sound) {
    if (!allowed(sound))
        return;
    queue_->async([sound, players = players_] {
        WLog(QStringLiteral("SoundPlayer playSound() sound=") + rawValue(sound));
        // Announced before the player is looked up, so listeners also hear of a sound that has no
        // player.
        announce(rawValue(sound), true);
        Player* player = players->sounds[size_t(sound)].get();
        if (!player)
            return;  // its resource could not be loaded
        // A sound triggered again while it still runs starts over from the beginning; play() alone
        // would just let the running one go on.
        if (player->isPlaying()) {
            player->stop();
            player->setCurrentTime(0);
        }
        player->play();
    });
}

void SoundPlayer::playInputClick() {
    queue_->async([players = players_] {
        announce(QStringLiteral("inputClick"), true);
        if (players->released)
            return;
        // Made directly and not through the factory, so a factory handed to the constructor has no
        // say in the key click.
        if (!players->inputClick) players->inputClick = std::make_unique<MediaPlayer>(inputClickResource);
        Player& player = *players->inputClick;
        if (player.isPlaying()) {
            player.stop();
            player.setCurrentTime(0);
        }
        player.play();
    });
}

void SoundPlayer::stopSound(Sound sound) {
    if (!allowed(sound))
        return;
    queue_->async([sound, players = players_] {
        WLog(QStringLiteral("SoundPlayer stopSound() sound=") + rawValue(sound));
        announce(rawValue(sound), false);
        Player* player = players->sounds[size_t(sound)].get();
        if (!player)
            return;
        player->stop();
        // Rewound so that the next play starts at the beginning.
        player->setCurrentTime(0);
    });
}

}  // namespace tolva
