#pragma once
// Sony live view over PTP: the live-view dataset (header, focus block, JPEG)
// made into a frame with its zoom geometry, roll angle and focus areas, and
// the two live-view adapters (an HTTP stream, or GetObject polling).

#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"
#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Sony/PTP/SonyPTPTypes.h"

namespace TarnwellCore {

class SonyFocusRect final : public TWLCameraLiveViewAFArea {
public:
    SonyFocusRect(bool active, bool focused, QRectF rect) : active_(active), focused_(focused), rect_(rect) {}
    bool active() const override { return active_; }
    bool focused() const override { return focused_; }
    QRectF rect() const override { return rect_; }
    QString description() const;

private:
    bool active_, focused_;
    QRectF rect_;
};

class SonyLiveViewFrame final : public TWLLiveViewFrameMaths {
public:
    // The longest dataset a frame is made from.
    static constexpr qint64 maximumDatasetLength = qint64(64) << 20;
    struct Box {
        quint16 centerX = 0, centerY = 0, width = 0, height = 0;
        bool focused = false;
    };
    // None when the header or the image lies outside the data, or the JPEG
    // cannot be read (or decoded, when asked).
    static std::shared_ptr<SonyLiveViewFrame> make(const QByteArray& dataset, bool decodeImage,
                                                   SonyConnectionVersion version,
                                                   std::optional<SonyLiveViewZoomPosition> zoom);
    // The library's orientation for a roll angle in degrees.
    static TWLUniversalOrientation orientationForRollAngle(double degrees);

private:
    SonyLiveViewFrame() = default;
    void applyZoom(const std::optional<SonyLiveViewZoomPosition>& zoom);
    void applyFocusBlock(const QByteArray& block);
};

// Both adapters keep the zoom position (property 0xD254) for their frames.
class SonyLiveViewZoomTracking {
public:
    std::optional<SonyLiveViewZoomPosition> zoomPosition() const;
    void setZoomPosition(std::optional<SonyLiveViewZoomPosition> position);
    void updateZoom(const PTPPropertyDescriptors& descriptors);

private:
    mutable std::mutex lock_;
    std::optional<SonyLiveViewZoomPosition> zoomPosition_;
};

class SonyHTTPLiveViewAdapter final : public PTPStreamingLiveViewAdapter, public SonyLiveViewZoomTracking {
public:
    SonyHTTPLiveViewAdapter(QUrl url, SonyConnectionVersion version, std::weak_ptr<AdaptablePTPCamera> camera)
        : url_(std::move(url)), protocolVersion_(version), camera_(std::move(camera)) {}
    QUrl url() const override { return url_; }
    SonyConnectionVersion protocolVersion() const { return protocolVersion_; }
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return {PTP::PropertyCode{0xD254}}; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) override { updateZoom(descriptors); }
    std::shared_ptr<TWLCameraLiveViewFrame> liveViewFrame(const QByteArray& record, bool decodeImage) override;

private:
    QUrl url_;
    SonyConnectionVersion protocolVersion_;
    std::weak_ptr<AdaptablePTPCamera> camera_;
};

class SonyPTPMessageLiveViewAdapter final : public PTPMessageLiveViewAdapter,
                                            public SonyLiveViewZoomTracking,
                                            public std::enable_shared_from_this<SonyPTPMessageLiveViewAdapter> {
public:
    static constexpr quint32 liveViewObjectHandle = 0xFFFFC002;
    explicit SonyPTPMessageLiveViewAdapter(SonyConnectionVersion version) : protocolVersion_(version) {}
    SonyConnectionVersion protocolVersion() const { return protocolVersion_; }
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return {PTP::PropertyCode{0xD254}}; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) override { updateZoom(descriptors); }
    PTPMessageWithResponsePayloadAndSettingAdapter<bool, std::shared_ptr<TWLCameraLiveViewFrame>> liveViewFrameMessage()
        const override;

private:
    SonyConnectionVersion protocolVersion_;
};

}  // namespace TarnwellCore
