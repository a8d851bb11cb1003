#pragma once
// The operator's music files in "audiotracks" of the application-support
// folder, the built-in track "music-1.mp3" in front, and the random pick of
// the track for the next video among the selected ones.

#include "video/AudioTrack.h"

#include <QList>
#include <QUrl>
#include <optional>

namespace tolva {

class AudioTrackManager {
public:
    static constexpr const char* defaultTrackKey = "AUDIOTRACKDEFAULT";
    static AudioTrackManager& shared();

    // For tests: a manager over its own folder and built-in track.
    AudioTrackManager(QString folder, QUrl defaultTrackUrl);
    virtual ~AudioTrackManager() = default;

    virtual QList<AudioTrack> tracks();
    // The new name inside the folder; none when the file could not be moved.
    virtual std::optional<QString> importTrack(const QUrl& from);
    virtual void deleteTrack(const AudioTrack& track);
    virtual std::optional<QUrl> defaultTrack();

    QUrl defaultTrackUrl() const { return defaultTrackUrl_; }
    QString folder() const { return folder_; }

private:
    QUrl defaultTrackUrl_;
    QString folder_;
};

}  // namespace tolva
