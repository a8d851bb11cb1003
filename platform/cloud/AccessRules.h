#pragma once
// Who may read, list (query, listen), write and delete what the backend
// service serves: one table over the document paths of its stores, one over
// the object paths of the event project's storages and one over the gallery
// storage. A row is a path pattern, the subject its rights are judged by
// (the path's pieces, or the document that holds the "owners"), who each of
// the four verbs lets through, and the fields only the service writes. A path
// no row matches is the service's alone. Rights are never read from what the
// caller itself may write: tenant membership is kept in "memberships-v1/<uid>"
// ({"brismereTenants": [...]}), and the user's privilege flags, reseller and
// sign-up state are fields of "users-v1/<uid>" that only the service writes.
// A document the subject names that does not exist grants nothing.
// A stored object's bytes are served to whoever holds its download token
// (the guests' links); its metadata, with that token, by the table.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::cloud {

class Store;

class AccessRules {
public:
    enum class Verb { read, list, write, remove };

    // Who a cell of the table lets through.
    enum class Who {
        nobody,       // the service alone
        signedIn,     // any caller with a token
        self,         // the caller whose uid is the subject
        member,       // a member of the tenant that the subject names
        owners,       // a caller in the subject document's "owners"
        readers,      // "owners" holds the caller, "public" or "reseller-<the caller's reseller>"
        uidField,     // the subject document's "uid" is the caller's
        tenantField,  // the subject document's "tenantId" is a tenant of the caller
    };

    struct Rule {
        // "/"-separated pieces; "*" is one piece, a last "**" any number of pieces.
        const char* pattern;
        // "$<n>" stands for the path's n-th piece: the uid or tenant for
        // self and member, the document's path for the others.
        const char* subject;
        Who read, list, write, remove;
        // Fields a caller's write leaves as they are; with userFields, every
        // field but those.
        QStringList serviceFields;
        QStringList userFields;
    };

    // The caller as the service's own records make it; uid empty: no token.
    struct Caller {
        QString uid;
        QStringList tenants;
        QString resellerUid;
        bool signedIn() const { return !uid.isEmpty(); }
    };

    // A document of the store the judged path is in; none when absent.
    using Reader = std::function<std::optional<QVariantMap>(const QStringList& path)>;

    static constexpr const char* usersCollection = "users-v1";
    static constexpr const char* membershipsCollection = "memberships-v1";
    // The service's records of what it has changed in a store's form; no
    // row names them.
    static constexpr const char* migrationsCollection = "migrations-v1";
    static constexpr const char* membershipsMovedMarker = "memberships";

    static const std::vector<Rule>& documentRules();
    static const std::vector<Rule>& eventObjectRules();
    static const std::vector<Rule>& galleryObjectRules();
    // The first row whose pattern matches the path; none: the service's alone.
    static const Rule* ruleFor(const std::vector<Rule>& table, const QStringList& path);

    // The caller of uid, from the event store's records (its queue is
    // entered: not from that queue).
    static Caller callerOf(const std::shared_ptr<Store>& eventStore, const QString& uid);
    // The tenant ids of a membership record's data.
    static QStringList tenantsIn(const std::optional<QVariantMap>& membership);
    // Moves the tenants that earlier versions kept in "users-v1/<uid>"
    // ("brismereTenants") into "memberships-v1/<uid>", merged with the
    // membership there, once per store: the marker that says so is written
    // in the same transaction, and from then on the users' field is never
    // read. Logs how many users' tenants moved. False when the store
    // failed: it is left as it was, and the next start tries again. Enters
    // the store's queue.
    static bool moveMemberships(const std::shared_ptr<Store>& store);

    // Reading a document, or listing one found by a query or a change stream.
    static bool mayRead(const std::vector<Rule>& table, const Caller& caller, Verb verb, const QStringList& path, const Reader& read);
    // Whether a change stream tells of a change to the document: as a list;
    // a deleted document whose own data held the rights is told by its path.
    static bool mayHearOf(const std::vector<Rule>& table, const Caller& caller, const QStringList& path, const Reader& read);
    // Whether a query of the collection can answer anything at all: the
    // rights that the path alone decides.
    static bool mayList(const std::vector<Rule>& table, const Caller& caller, const QStringList& collection);
    // A write or delete of a document, from before to after (absent: the
    // document does not exist); read gives the store as it is before.
    static bool mayWrite(const std::vector<Rule>& table, const Caller& caller, const QStringList& path,
                         const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after, const Reader& read);
};

}  // namespace platform::cloud
