#pragma once
// One AF area of an EOS live-view frame, in the frame's aspect space.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"

#include <QByteArray>
#include <QList>
#include <memory>

namespace TarnwellCore {

class RVEOSCameraLiveViewAFArea final : public TWLCameraLiveViewAFArea {
public:
    static constexpr qsizetype recordLength = 24;
    // The areas of an AF-area record (count, then 24-byte records, as many as the data holds); empty for none.
    static QList<std::shared_ptr<TWLCameraLiveViewAFArea>> liveViewAFAreasWithPayload(const QByteArray& payload);
    // One area from a 24-byte record.
    explicit RVEOSCameraLiveViewAFArea(const char* record);
    RVEOSCameraLiveViewAFArea(bool focused, bool active, QRectF rect) : focused_(focused), active_(active), rect_(rect) {}

    bool focused() const override { return focused_; }
    bool active() const override { return active_; }
    QRectF rect() const override { return rect_; }
    bool operator==(const RVEOSCameraLiveViewAFArea& other) const {
        return focused_ == other.focused_ && active_ == other.active_ && rect_ == other.rect_;
    }
    QString description() const;

private:
    bool focused_ = false;
    bool active_ = false;
    QRectF rect_;
};

}  // namespace TarnwellCore
