#pragma once
// A frame of a Sony HTTP live-view stream: the JPEG, decoded or not, with the
// focus frames of the last frame-information packet, corrected into this
// frame's aspect (each frame its own copies).

#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewAFArea.h"

namespace TarnwellCore {

class TWLSonyLiveViewFrame : public TWLLiveViewFrameMaths {
public:
    // None when the JPEG gives no size or no format description.
    static std::shared_ptr<TWLSonyLiveViewFrame> create(const QByteArray& imageData, bool decodeImage,
                                                        const QList<TWLSonyLiveViewAFArea>& uncorrectedAFAreas);

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<TWLSonyLiveViewFrame>(); }
};

}  // namespace TarnwellCore
