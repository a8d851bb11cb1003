#pragma once
// Small helpers of the capture screen: the moving capture types, the live
// view prepared for the next photo, the fitting font size of a label, the
// screen's sounds and the frame builders of boomerangs and slow motion. The
// session's media-in-flight count is the capture controller's.

#include "guestsession/CaptureController.h"
#include "model/DeviceSettings.h"
#include "model/EventSettings.h"
#include "video/SoundPlayer.h"

#include <QFont>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class AppleCamera;
class AppleCameraLiveViewDelegate;
class GuestSession;
class MP4Builder;
class VideoPreviewView;

bool isMovingCapture(EventSettings::CaptureType type);

// The capture type's cut-out picture on the live view, else the session's
// template around the medium of `mediaIndex`.
void showCaptureTypeOnPreview(VideoPreviewView* preview, const std::shared_ptr<GuestSession>& session, int mediaIndex,
                              bool landscape);

// The largest size (to `precision`; whole pixels for a pixel-sized font) in
// the font's own unit with which `text`, word-wrapped, fits `bounds`; at
// most the font's own size.
double fittingFontSize(const QString& text, const QFont& font, QSizeF bounds, double precision);
// The font at `size` in its own unit (pixels when it has a pixel size).
QFont fontOfSize(const QFont& font, double size);

// Where the capture screen's sounds go: the shared sound player unless a
// test listens. One per context.
struct CaptureSoundSink {
    CaptureSoundSink();
    std::function<void(SoundPlayer::Sound)> play;
};
void playCaptureSound(SoundPlayer::Sound sound);

std::shared_ptr<MP4Builder> makeBoomerangBuilder(const EventSettings& settings);
std::shared_ptr<MP4Builder> makeSlowmoBuilder(const std::optional<EventSettings>& settings,
                                              const std::optional<DeviceSettings>& device);
// Makes the builder the camera's receiver of frames; the result keeps the
// link alive (the camera holds it weakly).
std::shared_ptr<AppleCameraLiveViewDelegate> feedBuilderFromCamera(const std::shared_ptr<AppleCamera>& camera,
                                                                   const std::shared_ptr<MP4Builder>& builder);

}  // namespace tolva
