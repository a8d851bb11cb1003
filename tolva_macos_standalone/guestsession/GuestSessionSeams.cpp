#include "guestsession/GuestSessionSeams.h"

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
    : makeMontage([](const std::shared_ptr<GuestSession>&, const GuestSessionFile::Ptr&, const std::optional<Template>&,
                     const MontageMedia&, bool) { notBuilt("makeMontage"); }),
      vivrelAllMediaIsFinal([](const std::shared_ptr<VivrelProcessor>&) { notBuilt("vivrelAllMediaIsFinal"); }),
      reapplyBluetoothState([] {}),
      recordPrintCount([](const QString&, qint64) { notBuilt("recordPrintCount"); }) {}

}  // namespace tolva
