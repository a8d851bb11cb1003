#include "guest/GuestPreviewSeams.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

GuestPreviewSeams& GuestPreviewSeams::shared() { return contextSlot<GuestPreviewSeams>(); }

GuestPreviewSeams::GuestPreviewSeams()
    : prepForCaptureType([](const QString&) { WLog(QStringLiteral("GuestPreviewSeams: prepForCaptureType is not built yet")); }) {}

}  // namespace tolva
