#pragma once
// One Nikon live-view image with the geometry, AF area, rotation and movie
// state of its big-endian header (layout A with a header-length prefix, or
// layout B with a fixed 384-byte header).

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"
#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"

namespace TarnwellCore {

class TWLNikonLiveViewAFArea final : public TWLCameraLiveViewAFArea {
public:
    TWLNikonLiveViewAFArea(QRectF rect, bool active, bool focused) : rect_(rect), active_(active), focused_(focused) {}
    bool focused() const override { return focused_; }
    bool active() const override { return active_; }
    QRectF rect() const override { return rect_; }

private:
    QRectF rect_;
    bool active_, focused_;
};

class TWLNikonLiveViewFrame final : public TWLLiveViewFrameMaths {
public:
    static constexpr qsizetype minimumPayloadLength = 80;
    static constexpr quint32 longestPrefixedHeader = 2048;
    static constexpr qsizetype fixedHeaderLength = 384;

    // None for a payload too short for its header or without JPEG bytes.
    static std::shared_ptr<TWLNikonLiveViewFrame> initWithPayload(const QByteArray& payload, bool decodeImage);
    static TWLUniversalOrientation universalOrientationFromNikonOrientation(quint8 rotation);

    std::shared_ptr<TWLCameraLiveViewFrame> copy() const override { return std::make_shared<TWLNikonLiveViewFrame>(*this); }

    bool movieIsRecording = false;
    double movieRecordingTimeRemaining = 0;

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<TWLNikonLiveViewFrame>(); }
};

}  // namespace TarnwellCore
