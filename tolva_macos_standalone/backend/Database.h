#pragma once
// Which live queries on the account's records run, and when: the events and
// attract screens of the signed-in operator, one document listener per
// template in use, the two template page lists, and the galleries and site
// of the operator's gallery tenant. Every listener feeds the snapshot entry
// of its record type. All state lives on the main queue.

#include "backend/BrismereSite.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tolva::Database {

namespace TolvaEvents {
// Starts (or replaces) the events and attract-screen listeners and makes
// both template page lists anew; nothing without a signed-in user.
void addGlobalFirebaseListeners(const QString& resellerUid);
// Stops every listener of the events database and empties the page lists.
void didSignOut();
}  // namespace TolvaEvents

// Adds one document listener per template id not observed yet.
void updateTemplateListeners(const QStringList& templateIds);
void addTemplateListener(const QString& templateId);

namespace Brismere {
// Replaces the galleries listener of the tenant and looks its site up
// again. Any thread: the work runs on the main queue.
void addGlobalFirebaseListeners(const QString& tenantId);
// Stops the galleries listener; the loaded site and the caches stay.
void didSignOut();
// The last site that a lookup found (none until then; kept at sign-out).
std::optional<BrismereSite>& site();
// The web address of a guest session's page: on the site's own host when
// the loaded site belongs to the tenant, else on the guest gallery site.
QString sessionWebAddress(const QString& tenantId, const QString& gallerySlug, const QString& sessionId);
}  // namespace Brismere

}  // namespace tolva::Database
