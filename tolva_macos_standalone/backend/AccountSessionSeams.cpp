/*
 * Fills a context's set of callbacks with defaults, so that the session code can call each entry
 * without testing for an empty function. Listener and cache entries go straight to the database
 * functions and record types, while the rest come from logOnly until something assigns a real
 * callable. Because the entries are plain std::function members, assigning one changes what later
 * calls through that set do.
 */
#include "backend/AccountSessionSeams.h"

#include "backend/Database.h"
#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"

namespace tolva {

namespace {

// Args fixes the signature of the entry: logOnly<>("x") gives a std::function<void()>.
template <class... Args>
std::function<void(Args...)> logOnly(const char* name) {
    return unfilledHook<void(Args...)>(QStringLiteral("AccountSessionSeams: ") + QLatin1String(name));
}

}  // namespace

AccountSessionSeams& AccountSessionSeams::shared() { return contextSlot<AccountSessionSeams>(); }

AccountSessionSeams::AccountSessionSeams()
    : addGlobalListeners([](const QString& resellerUid) { Database::TolvaEvents::addGlobalFirebaseListeners(resellerUid); }),
      listenersDidSignOut([] {
          Database::TolvaEvents::didSignOut();
          Database::Brismere::didSignOut();
      }),
      downloadManagerStart(logOnly<>("downloadManagerStart")),
      setBrismereToken(logOnly<const std::optional<QString>&>("setBrismereToken")),
      brismereSignIn(logOnly<>("brismereSignIn")),
      clearUploadTokenCache(logOnly<>("clearUploadTokenCache")),
      startDeviceManager(logOnly<const UserAccount&>("startDeviceManager")),
      deviceManagerServerResponseReceived(logOnly<>("deviceManagerServerResponseReceived")),
      clearRecordCaches([] {
          // StickerSet keeps its retrieved ids apart from its cache, so both are cleared;
          // otherwise ids would stay behind for sets that are gone.
          AttractScreen::setCache({});
          FirebaseListener<Event>::setCache({});
          Gallery::setCache({});
          Template::setCache({});
          StickerSet::cache().clear();
          StickerSet::retrievedIds().clear();
      }),
      fetchUserCompleted(logOnly<const QString&>("fetchUserCompleted")) {}

}  // namespace tolva
