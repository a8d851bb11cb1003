#pragma once
// The focus information layout: header, four arrays of N signed 16-bit
// values (widths, heights, centre x, centre y), then focused and active flag
// fields of 2 bytes (16 points or fewer) or 4. Arrays and flags that the
// payload does not hold give no points.

#include "TarnwellCore/Canon/LiveView/RVEOSFocusInfo.h"

namespace TarnwellCore {

class RVEOS6DFocusInfo final : public RVEOSFocusInfo {
public:
    explicit RVEOS6DFocusInfo(const QByteArray& payload);
    std::optional<QByteArray> payloadForInfoWithActivePoint(const TWLFocusPoint& point) const override;
    quint64 focusedFocusPointFlagsOffset() const { return focusedOffset_; }
    quint64 activeFocusPointFlagsOffset() const { return activeOffset_; }
    quint64 focusPointFlagLength() const { return flagLength_; }

protected:
    QString className() const override { return QStringLiteral("RVEOS6DFocusInfo"); }

private:
    QByteArray originalFocusInfo_;
    quint64 focusedOffset_ = 0;
    quint64 activeOffset_ = 0;
    quint64 flagLength_ = 0;
};

}  // namespace TarnwellCore
