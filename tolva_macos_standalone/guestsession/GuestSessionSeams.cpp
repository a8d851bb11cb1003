/*
 * Sets up the functions through which a guest session reaches services beside it. shared() hands
 * out the set belonging to the current context, and the constructor gives each function a default.
 * Montages go straight to a MontageMaker, while the other three start as named placeholder hooks
 * until they are assigned.
 */
#include "guestsession/GuestSessionSeams.h"

#include "guestsession/MontageMaker.h"
#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"

namespace tolva {

namespace {

QString named(const char* name) { return QStringLiteral("GuestSessionSeams: ") + QLatin1String(name); }

}  // namespace

GuestSessionSeams& GuestSessionSeams::shared() { return contextSlot<GuestSessionSeams>(); }

GuestSessionSeams::GuestSessionSeams()
    : makeMontage([](const std::shared_ptr<GuestSession>& session, const GuestSessionFile::Ptr& file,
                     const std::optional<Template>& t, const MontageMedia& media,
                     const std::optional<UploadRequest>& upload) {
          // This progress object stays local to the call and the completion is empty, so the
          // caller learns neither progress nor outcome.
          auto progress = std::make_shared<platform::Progress>();
          progress->setTotalUnitCount(1);
          MontageMaker().makeMontage(progress, file, t, media, upload, session, true, true, true, {});
      }),
      vivrelAllMediaIsFinal(unfilledHook<void(const std::shared_ptr<VivrelProcessor>&)>(named("vivrelAllMediaIsFinal"))),
      reapplyBluetoothState(quietUnfilledHook<void()>(named("reapplyBluetoothState"))),
      recordPrintCount(unfilledHook<void(const QString&, qint64)>(named("recordPrintCount"))) {}

}  // namespace tolva
