/*
 * Opens and closes the cloud listeners that feed the record types, and builds web addresses for
 * gallery sessions. Snapshots go to the static snapshotListener of the record type, and the
 * registrations are kept in that type's own static storage, so sign-out can find and remove them.
 * Events, attract screens and templates depend on the signed-in user, while galleries and the site
 * lookup depend on a tenant id. The site found by that lookup is kept per context and later shapes
 * the session addresses.
 */
#include "backend/Database.h"

#include "services/GoogleEnvSwitcher.h"
#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/RecordFromDocument.h"
#include "model/Session.h"
#include "model/Template.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/Query.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <algorithm>

namespace tolva::Database {

namespace {

using platform::cloud::Query;
using TemplatePaginator = Paginator<Template>;

std::shared_ptr<platform::cloud::Database> eventsDatabase() { return platform::cloud::Database::database(); }

// Takes the slot by reference and empties it, so a second call on the same slot does nothing.
void removeRegistration(std::shared_ptr<platform::cloud::ListenerRegistration>& registration) {
    if (registration) registration->remove();
    registration.reset();
}

// A template matches when at least one of its owners is in the list.
std::shared_ptr<TemplatePaginator> templatePaginator(const QStringList& owners, const QString& logName) {
    return TemplatePaginator::make(QStringLiteral("templates-v1"), QStringLiteral("owners"), TemplatePaginator::Op::arrayContainsAny(owners),
                                   {{QStringLiteral("nameInsensitive"), false}}, logName);
}

// Empties the paginator in place instead of replacing it, so code that shares the pointer sees the
// cleared state too. The last document goes with the elements, since it belongs to the list just
// dropped.
void resetPaginator(const std::shared_ptr<TemplatePaginator>& paginator) {
    if (!paginator) return;
    paginator->op = TemplatePaginator::Op::none();
    paginator->elements.clear();
    paginator->lastSnapshotDoc.reset();
}

// Gives the site a type of its own to select the context slot by.
struct SiteSlot {
    std::optional<BrismereSite> site;
};

}  // namespace

namespace TolvaEvents {

// Can be called again: each listener is removed before its successor is stored, and the paginators
// are replaced by new ones. Without a signed-in user or a database it returns before touching
// anything, so existing listeners stay. A resellerUid of "r1" adds the owner "reseller-r1" to the
// attract screen and general template queries; events and myTemplates match the user's uid alone.
void addGlobalFirebaseListeners(const QString& resellerUid) {
    WLog(QStringLiteral("Database.TolvaEvents.addGlobalFirebaseListeners()"));
    const auto auth = platform::cloud::Auth::auth();
    const auto user = auth ? auth->currentUser() : std::nullopt;
    if (!user) return;
    const auto database = eventsDatabase();
    if (!database) return;
    const QString reseller = QStringLiteral("reseller-") + resellerUid;

    // Removal has to come first, because the assignment below overwrites the only handle kept
    // here.
    removeRegistration(Event::listenerRegistration());
    Event::listenerRegistration() = database->collection(Event::collection)
                                        .whereFieldArrayContains(QStringLiteral("owners"), user->uid)
                                        .order(QStringLiteral("date"), true)
                                        .addSnapshotListener([](const auto& snapshot, const auto& error) {
                                            Event::snapshotListener(snapshot, error, false);
                                        });

    removeRegistration(AttractScreen::listenerRegistration());
    AttractScreen::listenerRegistration() =
        database->collection(QString::fromLatin1(AttractScreen::collectionPath))
            .whereFieldArrayContainsAny(QStringLiteral("owners"), {user->uid, QStringLiteral("public"), reseller})
            .order(QStringLiteral("modifiedDate"), true)
            .addSnapshotListener([](const auto& snapshot, const auto& error) { AttractScreen::snapshotListener(snapshot, error, false); });

    Template::templatesPaginator() = templatePaginator({user->uid, QStringLiteral("public"), reseller}, QStringLiteral("templates"));
    Template::myTemplatesPaginator() = templatePaginator({user->uid}, QStringLiteral("myTemplates"));
}

void didSignOut() {
    WLog(QStringLiteral("Database.TolvaEvents.didSignOut()"));
    removeRegistration(Event::listenerRegistration());
    removeRegistration(AttractScreen::listenerRegistration());
    // Each registration is removed before the list is cleared, as clearing alone would only drop
    // the handles.
    for (auto& [registration, id] : Template::listenerRegistrations())
        if (registration) registration->remove();
    Template::listenerRegistrations().clear();
    resetPaginator(Template::templatesPaginator());
    resetPaginator(Template::myTemplatesPaginator());
}

}  // namespace TolvaEvents

// Adds listeners only for ids that are neither repeated in the list nor already observed: with b
// observed, the list a, b, a adds one listener, for a. Existing listeners are never removed here,
// even when their id is absent from the list.
void updateTemplateListeners(const QStringList& templateIds) {
    QStringList ids;
    for (const QString& id : templateIds) {
        if (ids.contains(id)) continue;
        const auto& observed = Template::listenerRegistrations();
        if (std::any_of(observed.cbegin(), observed.cend(), [&](const auto& entry) { return entry.second == id; })) continue;
        ids.append(id);
    }
    if (ids.isEmpty()) return;
    WLog(QStringLiteral("Database updateTemplateListeners: adding listeners for templateIds: ") + ids.join(QStringLiteral(", ")));
    for (const QString& id : ids) addTemplateListener(id);
}

// Does not check for an existing listener; updateTemplateListeners does that by comparing the id
// stored beside each registration.
void addTemplateListener(const QString& templateId) {
    const auto database = Template::database();
    if (!database) return;
    auto registration = database->collection(QStringLiteral("templates-v1"))
                            .whereField(platform::cloud::FieldPath::documentId(), Query::Operator::equal, templateId)
                            .addSnapshotListener([](const auto& snapshot, const auto& error) { Template::snapshotListener(snapshot, error, true); });
    Template::listenerRegistrations().push_back({registration, templateId});
}

namespace Brismere {

std::optional<BrismereSite>& site() { return contextSlot<SiteSlot>().site; }

void addGlobalFirebaseListeners(const QString& tenantId) {
    // The gallery sign-in may call from another queue: the registration and
    // the loaded site are only touched on the main queue.
    const auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        // The id is captured by value because the caller's string may be gone when the block runs.
        main->async([tenantId] { addGlobalFirebaseListeners(tenantId); });
        return;
    }
    WLog(QStringLiteral("Database.Brismere.addGlobalFirebaseListeners()"));
    const QString path = QStringLiteral("tenants-v1/") + tenantId + QStringLiteral("/galleries");
    // Done before the database check, so the previous tenant's listener ends even when no new one
    // can be opened.
    removeRegistration(Gallery::listenerRegistration());
    const auto database = Gallery::database();
    // Without the gallery app nothing is listened to or looked up.
    if (!database) return;
    Gallery::listenerRegistration() = database->collection(path)
                                          .order(QStringLiteral("date"), true)
                                          .addSnapshotListener([](const auto& snapshot, const auto& error) {
                                              Gallery::snapshotListener(snapshot, error, false);
                                          });
    // A single lookup, not a listener: later changes to the site are not seen. Its answer comes
    // after this function returns, and until then sessionWebAddress works with whatever site is
    // already stored.
    database->collection(QStringLiteral("sites"))
        .whereFieldIsEqualTo(QStringLiteral("tenantId"), tenantId)
        .getDocuments([](const auto& snapshot, const auto&) {
            if (!snapshot) return;
            for (const platform::cloud::DocumentSnapshot& document : snapshot->documents()) {
                // A document that gives no record is skipped, and the first one that does is
                // taken. If none does, the stored site stays as it was.
                if (auto found = recordFromDocument<BrismereSite>(document)) {
                    site() = std::move(found);
                    return;
                }
            }
        });
}

void didSignOut() {
    WLog(QStringLiteral("Database.Brismere.didSignOut()"));
    removeRegistration(Gallery::listenerRegistration());
}

// With slug "party" and session "42" the tail is "/party/s/42". A loaded site puts its id in front
// as the host; otherwise the general gallery address is used and tenant "t1" gives
// "/of/t1/party/s/42" after it. The tenant is compared because the slot keeps the last site found,
// which may belong to another tenant.
QString sessionWebAddress(const QString& tenantId, const QString& gallerySlug, const QString& sessionId) {
    const QString tail = QStringLiteral("/") + gallerySlug + QStringLiteral("/s/") + sessionId;
    if (const auto& loaded = site(); loaded && loaded->tenantId == tenantId && loaded->id)
        return QStringLiteral("https://") + *loaded->id + tail;
    const QUrl base = webSiteURL(GoogleEnvSwitcher::Site::guestGallery, GoogleEnvSwitcher::shared().env());
    return base.toString() + QStringLiteral("/of/") + tenantId + tail;
}

}  // namespace Brismere

}  // namespace tolva::Database
