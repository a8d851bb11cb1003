#pragma once
// One EOS viewfinder payload as a live-view frame: a walk over its records
// (JPEG or uncompressed picture, zoom, AF areas, date, geometry,
// orientation, histograms). Every length, count and size is checked against
// the payload; a picture that cannot be used fails the whole frame.

#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"

namespace TarnwellCore {

class RVEOSCameraLiveViewFrame final : public TWLLiveViewFrameMaths {
public:
    static constexpr quint16 uncompressedMagic = 0x0422;
    // Sides of an uncompressed picture beyond this are refused.
    static constexpr quint32 maximumPictureSide = 8192;
    static constexpr uint32_t rgb24Format = 24;

    // None when the payload holds a picture record that cannot be used.
    static std::shared_ptr<RVEOSCameraLiveViewFrame> initWithPayload(const QByteArray& payload, bool decodeImage);
    RVEOSCameraLiveViewFrame() = default;

    quint32 zoomLevel() const { return zoomLevel_; }
    QPointF zoomRectOffset() const { return zoomRectOffset_; }

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<RVEOSCameraLiveViewFrame>(); }

private:
    bool readRecord(quint32 type, const QByteArray& data, bool decodeImage);
    bool readJPEG(const QByteArray& data, bool decodeImage);
    bool readUncompressed(const QByteArray& data, bool decodeImage);
    quint32 zoomLevel_ = 0;
};

}  // namespace TarnwellCore
