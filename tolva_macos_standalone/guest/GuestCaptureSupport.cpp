/*
 * Picks what the live preview shows for a capture type, shrinks a font by bisection until its text
 * fits, plays sounds through a replaceable sink and configures MP4 builders from settings. The
 * builder makers do not connect anything: frames flow only after feedBuilderFromCamera has set a
 * forwarder as the camera's delegate. The forwarder holds its builder weakly, so the caller must
 * keep both the builder and the returned feed alive while capturing.
 */
#include "guest/GuestCaptureSupport.h"

#include "capture/AppleCamera.h"
#include "capture/VideoPreviewView.h"
#include "guestsession/GuestSession.h"
#include "support/AssetImages.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"

#include <QFontMetricsF>

namespace tolva {

using CaptureType = EventSettings::CaptureType;

bool isMovingCapture(CaptureType type) {
    return type == CaptureType::boomerang || type == CaptureType::slowmo || type == CaptureType::video;
}

void showCaptureTypeOnPreview(VideoPreviewView* preview, const std::shared_ptr<GuestSession>& session, int mediaIndex,
                              bool landscape) {
    if (!preview || !session) return;
    // A type without an overlay name and an asset that fails to load both fall through to the
    // template; without a template the preview stays as it was.
    if (const auto name = EventSettings::overlayImageName(session->captureType, landscape)) {
        const QImage image = assetImage(*name);
        if (!image.isNull()) {
            preview->setDisplayConfig(VideoPreviewView::DisplayConfig::staticCutoutImage(std::make_shared<const QImage>(image)));
            return;
        }
    }
    if (session->sessionTemplate) preview->showTemplate(*session->sessionTemplate, mediaIndex);
}

QFont fontOfSize(const QFont& font, double size) {
    QFont f = font;
    // Qt reports a pixel size of -1 for a font set in points. Both branches stop at 1, since Qt
    // rejects sizes of zero or less.
    if (font.pixelSize() > 0) f.setPixelSize(std::max(1, int(std::floor(size))));
    else f.setPointSizeF(std::max(1.0, size));
    return f;
}

double fittingFontSize(const QString& text, const QFont& font, QSizeF bounds, double precision) {
    // The layout height is practically unlimited, so only the width forces wrapping. A single word
    // wider than the bounds still fails on width.
    const auto fits = [&](double size) {
        const QRectF r = QFontMetricsF(fontOfSize(font, size))
                             .boundingRect(QRectF(0, 0, bounds.width(), 1e6), Qt::TextWordWrap | Qt::AlignCenter, text);
        return r.width() <= bounds.width() && r.height() <= bounds.height();
    };
    // Sizes in the font's own unit: pixels for the program's fonts.
    const double own = font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF();
    double lo = 1, hi = std::max(1.0, own);
    if (bounds.width() <= 0 || bounds.height() <= 0) return lo;
    if (fits(hi)) return hi;
    // Pixel sizes are whole numbers.
    const double step = std::max(font.pixelSize() > 0 ? 1.0 : precision, 0.01);
    // hi is a size known not to fit; lo fits, or is the untested floor of 1. For a 40 pixel font
    // whose largest fitting size is 25, the tries run 20.5, 30.25, 25.375, 27.8, 26.6, 25.98, and
    // the floor of lo gives 25.
    while (hi - lo > step) {
        const double mid = (lo + hi) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid;
    }
    return font.pixelSize() > 0 ? std::floor(lo) : lo;
}

CaptureSoundSink::CaptureSoundSink() : play([](SoundPlayer::Sound sound) { SoundPlayer::shared().playSound(sound); }) {}

void playCaptureSound(SoundPlayer::Sound sound) {
    const auto play = contextSlot<CaptureSoundSink>().play;
    // An empty function makes the screen silent.
    if (play) play(sound);
}

std::shared_ptr<MP4Builder> makeBoomerangBuilder(const EventSettings& settings) {
    double loopSlowDown = 0.7;
    switch (settings.gifPlaybackSpeed) {
    case EventSettings::GifPlaybackSpeed::slow: loopSlowDown = 0.9; break;
    case EventSettings::GifPlaybackSpeed::medium: loopSlowDown = 0.7; break;
    case EventSettings::GifPlaybackSpeed::fast: loopSlowDown = 0.25; break;
    }
    return MP4Builder::make(MP4Builder::Preset::mp4At1440, 16, true, 1.75, false, 4, loopSlowDown);
}

std::shared_ptr<MP4Builder> makeSlowmoBuilder(const std::optional<EventSettings>& settings,
                                              const std::optional<DeviceSettings>& device) {
    auto preset = device && platform::fromRawValue<MP4Builder::Preset>(device->slowmoBuilderPreset) == MP4Builder::Preset::mp4At1440
                      ? MP4Builder::Preset::mp4At1440
                      : MP4Builder::Preset::mp4At960;
    const double duration = settings ? double(settings->slowmoDuration) : 3.0;
    // Long recordings override the device's choice: a slowmoDuration of 8 gives mp4At960 even
    // where the device asks for mp4At1440.
    if (settings && settings->slowmoDuration >= 7) preset = MP4Builder::Preset::mp4At960;
    return MP4Builder::make(preset, std::nullopt, settings ? settings->slowmoBoomerang : true, duration, true,
                            std::nullopt, std::nullopt);
}

namespace {
class BuilderFeed : public AppleCameraLiveViewDelegate {
public:
    explicit BuilderFeed(std::weak_ptr<MP4Builder> builder) : builder_(std::move(builder)) {}
    void captureOutput(AppleCamera* camera, platform::capture::VideoDataOutput*, const SampleBuffer& buffer) override {
        // The lock keeps the builder alive for the length of the call; frames arriving after it
        // has gone are dropped.
        if (const auto b = builder_.lock()) b->captureOutput(camera, buffer);
    }

private:
    std::weak_ptr<MP4Builder> builder_;
};
}  // namespace

std::shared_ptr<AppleCameraLiveViewDelegate> feedBuilderFromCamera(const std::shared_ptr<AppleCamera>& camera,
                                                                   const std::shared_ptr<MP4Builder>& builder) {
    auto feed = std::make_shared<BuilderFeed>(builder);
    camera->videoDataOutputDelegate = feed;
    return feed;
}

}  // namespace tolva
