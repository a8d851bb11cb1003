#include "video/SoundPlayer.h"

#include "support/WLog.h"
#include "session/Current.h"
#include "video/AudioOutputs.h"
#include "platform/foundation/NotificationCenter.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace tolva {

namespace {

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
    bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
    // Nothing to be heard without an audio device.
    void play() override {
        if (output_) player_.play();
    }
    void stop() override { player_.stop(); }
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
    return {};
}

platform::DispatchQueuePtr SoundPlayer::queue() {
    static const auto q = platform::DispatchQueue::serial(QStringLiteral("com.merrowick.soundmanager"));
    return q;
}

SoundPlayer& SoundPlayer::shared() {
    static SoundPlayer instance(
        [](Sound, const QString& resource) -> std::unique_ptr<Player> {
            // Players are made and used on the sound queue's thread.
            std::unique_ptr<Player> p;
            queue()->sync([&] { p = std::make_unique<MediaPlayer>(resource); });
            return p;
        },
        []() -> std::optional<bool> {
            const auto event = Current::event();
            if (!event)
                return std::nullopt;
            return event->settings.soundEnabled;
        });
    return instance;
}

SoundPlayer::SoundPlayer(PlayerFactory factory, std::function<std::optional<bool>()> soundEnabled)
    : soundEnabled_(std::move(soundEnabled)) {
    for (const auto& [sound, text] : soundTexts)
        players_[size_t(sound)] = factory ? factory(sound, resourceName(sound)) : nullptr;
}

SoundPlayer::~SoundPlayer() {
    // Players belong to the sound queue's thread.
    auto players = std::make_shared<std::array<std::unique_ptr<Player>, 9>>(std::move(players_));
    queue()->async([players, click = inputClick_] {
        for (auto& p : *players)
            p.reset();
        click->reset();
    });
}

bool SoundPlayer::allowed(Sound sound) const {
    if (std::find(ignoresSettings.begin(), ignoresSettings.end(), sound) != ignoresSettings.end())
        return true;
    return soundEnabled_ && soundEnabled_().value_or(false);
}

void SoundPlayer::playSound(Sound sound) {
    if (!allowed(sound))
        return;
    Player* player = players_[size_t(sound)].get();
    queue()->async([sound, player] {
        WLog(QStringLiteral("SoundPlayer playSound() sound=") + rawValue(sound));
        announce(rawValue(sound), true);
        if (!player)
            return;  // its resource could not be loaded
        if (player->isPlaying()) {
            player->stop();
            player->setCurrentTime(0);
        }
        player->play();
    });
}

void SoundPlayer::playInputClick() {
    queue()->async([click = inputClick_] {
        announce(QStringLiteral("inputClick"), true);
        // Made on the first click, on the sound queue's thread like the others.
        if (!*click) *click = std::make_unique<MediaPlayer>(inputClickResource);
        Player& player = **click;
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
    Player* player = players_[size_t(sound)].get();
    queue()->async([sound, player] {
        WLog(QStringLiteral("SoundPlayer stopSound() sound=") + rawValue(sound));
        announce(rawValue(sound), false);
        if (!player)
            return;
        player->stop();
        player->setCurrentTime(0);
    });
}

}  // namespace tolva
