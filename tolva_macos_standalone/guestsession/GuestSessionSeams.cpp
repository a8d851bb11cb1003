#include "guestsession/GuestSessionSeams.h"

#include "guestsession/MontageMaker.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

namespace {

void notBuilt(const char* name) {
    WLog(QStringLiteral("GuestSessionSeams: %1 is not built yet").arg(QLatin1String(name)));
}

}  // namespace

GuestSessionSeams& GuestSessionSeams::shared() { return contextSlot<GuestSessionSeams>(); }

GuestSessionSeams::GuestSessionSeams()
    : makeMontage([](const std::shared_ptr<GuestSession>& session, const GuestSessionFile::Ptr& file,
                     const std::optional<Template>& t, const MontageMedia& media,
                     const std::optional<UploadRequest>& upload) {
          auto progress = std::make_shared<platform::Progress>();
          progress->setTotalUnitCount(1);
          MontageMaker().makeMontage(progress, file, t, media, upload, session, true, true, true, {});
      }),
      vivrelAllMediaIsFinal([](const std::shared_ptr<VivrelProcessor>&) { notBuilt("vivrelAllMediaIsFinal"); }),
      reapplyBluetoothState([] {}),
      recordPrintCount([](const QString&, qint64) { notBuilt("recordPrintCount"); }) {}

}  // namespace tolva
