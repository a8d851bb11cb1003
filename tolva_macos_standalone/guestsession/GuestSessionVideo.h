#pragma once
// A guest session's movies rendered again: through the frame-by-frame editor
// into a variant (template, scene, look), the portrait movie prepared ahead of
// the guest's choice, the trim of a recording with its sound, and a gif
// session's photos as a looping movie. Part of its session; reaches the
// session's state under the session lock. Each call returns at once;
// completions are called exactly once.

#include "guestsession/GuestSessionFile.h"
#include "imaging/ImageFilter.h"
#include "model/DudidEzorurScene.h"
#include "model/Template.h"
#include "platform/media/MediaTypes.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class DispatchGroup;
class Progress;
}

namespace tolva {

class GuestSession;
class VideoBlockEditor;

class GuestSessionVideo {
public:
    explicit GuestSessionVideo(GuestSession& session) : session_(session) {}
    GuestSessionVideo(const GuestSessionVideo&) = delete;
    GuestSessionVideo& operator=(const GuestSessionVideo&) = delete;

    // The guest's scene and look as a movie is rendered with them.
    struct VideoChoices {
        std::optional<DudidEzorurScene> scene;
        std::optional<ImageFilter::FilterType> filter;
    };
    void setChoices(std::optional<DudidEzorurScene> scene, bool setScene, std::optional<ImageFilter::FilterType> filter,
                    bool setFilter);
    VideoChoices videoChoices();
    VideoChoices videoChoicesLocked() const;  // the session lock held

    // Renders source into target's url; `group` is left once at the end and
    // the completion gets the movie written, or none.
    void editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                   std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                   std::shared_ptr<platform::Progress> parentProgress,
                   std::function<void(std::optional<QUrl>)> completion);
    void editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                   std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                   std::shared_ptr<platform::Progress> parentProgress,
                   std::function<void(std::optional<QUrl>)> completion, const VideoChoices& choices);
    // The file with the template, in place of the file in the working list.
    void makeTemplateVariant(GuestSessionFile::Ptr file, GuestSessionFile::Ptr existingTarget,
                             std::shared_ptr<platform::Progress> parentProgress, std::function<void()> completion);
    void preparePortraitVideo();
    void resolvePreparedPortraitVideo(bool canBeUsed);
    void usePreparedPortraitVideo();
    // Scene steps that waited for the prepared movie go on without it.
    void releasePortraitWaiters();
    // The portrait movie being prepared is no longer wanted.
    void cancelPortraitVideoPreparation();
    // Cuts the recording and its portrait movie to the range in place, lays
    // the audio under and renders the template variant again; the completion
    // comes on the main queue.
    void trimVideo(const GuestSessionFile::Ptr& recorded, const GuestSessionFile::Ptr& templateFile,
                   platform::TimeRange timeRange, std::optional<QUrl> audioUrl, std::function<void()> completion);
    // A gif session's photos as a looping movie in place of the previous one;
    // the completion comes on the main queue (at once when there is nothing to do).
    void prepareGif(bool reuse, std::optional<DudidEzorurScene> scene, std::function<void()> completion);
    // The template the session's movies are rendered with.
    std::optional<Template> renderTemplate() const;

private:
    GuestSession& session_;
    // The editors at work, so that they live until they answer.
    std::mutex editorsLock_;
    std::vector<std::shared_ptr<VideoBlockEditor>> editorsInProgress_;
};

}  // namespace tolva
