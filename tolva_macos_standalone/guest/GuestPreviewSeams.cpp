/*
 * Gives the preparation hook a named default at construction, so calling it before assignment
 * still finds something to run.
 */
#include "guest/GuestPreviewSeams.h"

#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"

namespace tolva {

GuestPreviewSeams& GuestPreviewSeams::shared() { return contextSlot<GuestPreviewSeams>(); }

GuestPreviewSeams::GuestPreviewSeams()
    : prepForCaptureType(unfilledHook<void(const QString&)>(QStringLiteral("GuestPreviewSeams: prepForCaptureType"))) {}

}  // namespace tolva
