#pragma once
// A live-view frame from one Fujifilm packet: the JPEG cropped to the image
// format's aspect ratio (3:2 when unknown, two rows short of exact), with the
// selected AF area drawn in the AF grid.

#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Fuji/LiveView/FujiAFGeometry.h"

#include <optional>

namespace TarnwellCore {

class FujiLiveViewFrame : public TWLLiveViewFrameMaths {
public:
    // None for a packet shorter than 19 bytes, a length field that is not the
    // packet's length, a JPEG whose size cannot be read, or (when decoding) one
    // that cannot be decoded or cropped.
    static std::shared_ptr<FujiLiveViewFrame> create(const QByteArray& packet, bool decodeImage,
                                                     const std::optional<FujiAFArea>& afArea,
                                                     const std::optional<FujiAFAspect>& afAspectRatio,
                                                     const std::optional<FujiAFMaxAreas>& maxAFAreas,
                                                     const std::optional<quint32>& focusStatus);

    // The aspect ratio's rectangle centred in `rect`.
    static QRectF cropRect(int64_t aspectWidth, int64_t aspectHeight, const QRectF& rect);

    void applyAFArea(const std::optional<FujiAFArea>& afArea, const std::optional<FujiAFMaxAreas>& maxAFAreas,
                     const std::optional<quint32>& focusStatus);

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<FujiLiveViewFrame>(); }

public:
    FujiLiveViewFrame() = default;
};

}  // namespace TarnwellCore
