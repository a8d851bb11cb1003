#pragma once
// What the frame-to-movie builder needs of the camera that feeds it live-view
// frames: the active stabilisation mode of its video connection and a way to
// pause and resume its capture session.

#include <optional>

namespace tolva {

class LiveViewCamera {
public:
    enum class StabilizationMode { off, standard, cinematic, cinematicExtended, previewOptimized, automatic };
    virtual ~LiveViewCamera() = default;
    // None when the video data output has no video connection.
    virtual std::optional<StabilizationMode> activeVideoStabilizationMode() const = 0;
    virtual void stopRunning() = 0;
    virtual void startRunning() = 0;
};

}  // namespace tolva
