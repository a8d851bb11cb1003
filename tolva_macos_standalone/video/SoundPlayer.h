#pragma once
// The kiosk's short interface sounds. The event's sound switch gates every
// sound but connected and disconnected; playing and stopping run in call
// order on the serial queue "com.merrowick.soundmanager".

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class SoundPlayer {
public:
    enum class Sound { activate, deactivate, recognize, countdownSecond, countdownTrigger, boomerang, connected, disconnected, shutter };

    // One loaded sound. The program's players go through QtMultimedia; tests
    // hand in their own.
    class Player {
    public:
        virtual ~Player() = default;
        virtual bool isPlaying() const = 0;
        virtual void play() = 0;
        virtual void stop() = 0;
        virtual void setCurrentTime(double seconds) = 0;
    };
    using PlayerFactory = std::function<std::unique_ptr<Player>(Sound, const QString& resource)>;

    static SoundPlayer& shared();
    // `soundEnabled` answers the current event's switch (none: no event).
    SoundPlayer(PlayerFactory factory, std::function<std::optional<bool>()> soundEnabled);
    virtual ~SoundPlayer();

    virtual void playSound(Sound sound);
    virtual void stopSound(Sound sound);
    // The keypad's key click ("input-click.wav"), as a keyboard clicks: the
    // event's sound switch does not gate it.
    void playInputClick();

    // Posted on the sound queue for every sound played or stopped, with user
    // info "sound" (the case name, "inputClick" for the key click) and
    // "playing" (true: played, false: stopped).
    static inline const QString soundNotification = QStringLiteral("SoundPlayerSound");

    // "voice-activate.mp3" ... "camera-shutter.mp3": the program's resource.
    static QString resourceName(Sound sound);
    static platform::DispatchQueuePtr queue();
    const std::array<Sound, 2> ignoresSettings{Sound::connected, Sound::disconnected};

    // Tears the players down on the sound queue and waits for it; later
    // sounds are only announced. The shared player does this as the
    // application object ends, while the media back end is still up.
    void releasePlayers();

private:
    struct Players;
    bool allowed(Sound sound) const;
    std::function<std::optional<bool>()> soundEnabled_;
    // Kept for the destructor, which may run during static destruction.
    platform::DispatchQueuePtr queue_ = queue();
    // Made (by the factory, in the background), used and torn down on the
    // sound queue only.
    std::shared_ptr<Players> players_;
};

QString rawValue(SoundPlayer::Sound sound);
std::optional<SoundPlayer::Sound> fromRawValue(platform::RawTag<SoundPlayer::Sound>, const QString& raw);

}  // namespace tolva
