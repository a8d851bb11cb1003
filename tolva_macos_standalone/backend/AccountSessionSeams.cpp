#include "backend/AccountSessionSeams.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

namespace {

template <class... Args>
std::function<void(Args...)> logOnly(const char* name) {
    return [name](Args...) { WLog(QStringLiteral("AccountSessionSeams: %1 is not built yet").arg(QLatin1String(name))); };
}

}  // namespace

AccountSessionSeams& AccountSessionSeams::shared() { return contextSlot<AccountSessionSeams>(); }

AccountSessionSeams::AccountSessionSeams()
    : addGlobalListeners(logOnly<const QString&>("addGlobalListeners")),
      listenersDidSignOut(logOnly<>("listenersDidSignOut")),
      downloadManagerStart(logOnly<>("downloadManagerStart")),
      setBrismereToken(logOnly<const std::optional<QString>&>("setBrismereToken")),
      brismereSignIn(logOnly<>("brismereSignIn")),
      clearUploadTokenCache(logOnly<>("clearUploadTokenCache")),
      startDeviceManager(logOnly<const UserAccount&>("startDeviceManager")),
      deviceManagerServerResponseReceived(logOnly<>("deviceManagerServerResponseReceived")),
      clearRecordCaches(logOnly<>("clearRecordCaches")),
      fetchUserCompleted(logOnly<const QString&>("fetchUserCompleted")) {}

}  // namespace tolva
