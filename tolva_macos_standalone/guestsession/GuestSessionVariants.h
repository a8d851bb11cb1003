#pragma once
// A guest session's scene and look: variant files beside the captured media,
// the working list replaced by the variants of the current choice, and every
// committed variant remembered for the rest of the session. Part of its
// session; reaches the session's state under the session lock. Each call
// returns at once; completions are called exactly once.

#include "guestsession/GuestSessionFile.h"
#include "guestsession/GuestSessionVideo.h"
#include "imaging/ImageFilter.h"
#include "model/Template.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class DispatchGroup;
}

namespace tolva {

class GuestSession;

class GuestSessionVariants {
public:
    explicit GuestSessionVariants(GuestSession& session) : session_(session) {}
    GuestSessionVariants(const GuestSessionVariants&) = delete;
    GuestSessionVariants& operator=(const GuestSessionVariants&) = delete;

    // Scene (none: no scene) or look (`none`: no look) for every file; the
    // completion comes on a global queue once the new list is in place.
    void applyScene(std::optional<DudidEzorurScene> scene, std::function<void()> completion);
    void applyImageFilter(ImageFilter::FilterType filter, std::function<void()> completion);

    // While a stored photo is held: with a forced scene, each photo's picture
    // over that scene is made and written now, in the background, and the
    // next applyScene takes it instead of making it again (made anew there
    // when the look or scene changed meanwhile). Nothing without a forced
    // scene. Counted in the session's dispatch group.
    void makeForcedSceneAhead();

private:
    // The new working list of one scene or look application: steps append,
    // the commit reads it once every step is over.
    struct VariantList {
        std::mutex lock;
        std::vector<GuestSessionFile::Ptr> files;
        void append(const GuestSessionFile::Ptr& file);
        std::vector<GuestSessionFile::Ptr> snapshot();
    };
    // Every file's variant in `found`; the session lock held.
    bool lookupAll(const std::vector<GuestSessionFile::Ptr>& snapshot, const std::optional<QString>& templateId,
                   const std::optional<DudidEzorurScene>& scene, const std::optional<ImageFilter::FilterType>& filter,
                   std::vector<GuestSessionFile::Ptr>& found) const;
    // The variant cache's entry for a url, or none.
    GuestSessionFile::Ptr knownVariant(const QUrl& url);
    void commitVariants(const std::shared_ptr<VariantList>& list, std::function<void()> completion);
    void sceneVariant(const GuestSessionFile::Ptr& file, const std::optional<DudidEzorurScene>& scene,
                      const std::shared_ptr<platform::DispatchGroup>& group, const std::shared_ptr<VariantList>& list);
    void sceneVideoVariant(const GuestSessionFile::Ptr& base, const std::optional<DudidEzorurScene>& scene,
                           const std::shared_ptr<platform::DispatchGroup>& group,
                           const std::shared_ptr<VariantList>& list, const GuestSessionVideo::VideoChoices& choices);
    void lookVariant(const GuestSessionFile::Ptr& file, ImageFilter::FilterType filter,
                     const std::shared_ptr<platform::DispatchGroup>& group, const std::shared_ptr<VariantList>& list);

    // A photo's picture over a scene made ahead: the written variant, or
    // none when it could not be written.
    struct MadeAhead {
        QUrl url;
        DudidEzorurScene scene;
        std::optional<ImageFilter::FilterType> look;
        std::shared_future<GuestSessionFile::Ptr> variant;
    };
    // The variant made ahead at url for this scene and look, once it is
    // written (waited for); none when none was made for them.
    GuestSessionFile::Ptr takeMadeAhead(const QUrl& url, const DudidEzorurScene& scene,
                                        const std::optional<ImageFilter::FilterType>& look);

    GuestSession& session_;
    std::mutex aheadLock_;
    std::vector<MadeAhead> ahead_;
};

}  // namespace tolva
