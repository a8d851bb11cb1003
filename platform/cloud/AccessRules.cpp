/*
 * Judges whether a caller may read, list, write or delete a path, by tables of path patterns.
 * callerOf first gathers a user's tenants and reseller. Each judgement then takes the first rule
 * that matches, works out the rule's subject, and decides from the path and the caller where it
 * can, otherwise from a document, mostly one fetched through the reader. A path without a rule is
 * refused. mayList lets signed-in callers through where the answer depends on the documents, so
 * those need a judgement of their own. moveMemberships fills, once per store, the collection
 * callerOf takes the tenants from.
 */
#include "platform/cloud/AccessRules.h"

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/SetOptions.h"
#include "platform/cloud/Store.h"

#include <QLoggingCategory>

namespace platform::cloud {

namespace {

using Who = AccessRules::Who;
using Rule = AccessRules::Rule;

// Every judgement, for checking the table against a client's traffic
// (QT_LOGGING_RULES="tolva.backend.access.debug=true").
Q_LOGGING_CATEGORY(accessLog, "tolva.backend.access", QtWarningMsg)

const char* const verbNames[] = {"read", "list", "write", "delete"};

// Hands `allowed` back unchanged, so each judgement can be logged in its own return statement. The
// verb's number indexes verbNames, so the names must stay in the order of the enum.
bool judged(AccessRules::Verb verb, const QStringList& path, const Rule* rule, const AccessRules::Caller& caller, bool allowed) {
    qCDebug(accessLog, "%s %s (%s) by %s: %s", verbNames[int(verb)], qPrintable(path.join('/')), rule ? rule->pattern : "no rule",
            caller.signedIn() ? qPrintable(caller.uid) : "nobody", allowed ? "allowed" : "refused");
    return allowed;
}

// The fields of an account document that grant rights or name the account.
const QStringList accountUserFields{QStringLiteral("colors"), QStringLiteral("tolvaDeviceProfileId")};
const QStringList rightsFields{QStringLiteral("privilegeFlags"), QStringLiteral("roles"), QStringLiteral("owners")};

bool patternMatches(const char* pattern, const QStringList& path) {
    const QStringList pieces = QString::fromLatin1(pattern).split('/');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i] == QLatin1String("**") && i == pieces.size() - 1) return path.size() >= i;
        if (i >= path.size()) return false;
        if (pieces[i] != QLatin1String("*") && pieces[i] != path[i]) return false;
    }
    return path.size() == pieces.size();
}

// The subject with its "$<n>" pieces taken from the path.
QStringList subjectOf(const Rule& rule, const QStringList& path) {
    QStringList subject;
    // Skipping empty parts turns the subject "" into an empty list, for rules whose cells need no
    // subject.
    for (const QString& piece : QString::fromLatin1(rule.subject).split('/', Qt::SkipEmptyParts)) {
        if (!piece.startsWith('$')) {
            subject.append(piece);
            continue;
        }
        const int n = piece.mid(1).toInt();
        // For the path events/e7/a.jpg, the subject events-v1/$1 becomes events-v1/e7. A number
        // past the end of the path gives an empty piece rather than reading out of bounds.
        subject.append(n < path.size() ? path[n] : QString());
    }
    return subject;
}

// Rights the path alone decides; none for those a document decides.
std::optional<bool> byPath(Who who, const AccessRules::Caller& caller, const QStringList& subject) {
    // A false is a verdict and nullopt the lack of one, so callers must test the optional before
    // its value. Callers who are not signed in are settled here whatever the rule says, which
    // spares the document read.
    if (!caller.signedIn()) return false;
    switch (who) {
    case Who::nobody: return false;
    case Who::signedIn: return true;
    // Exactly one piece is expected, a bare id such as $1 yields; a subject that names a document
    // has two and does not pass.
    case Who::self: return subject.size() == 1 && subject[0] == caller.uid;
    case Who::member: return subject.size() == 1 && !subject[0].isEmpty() && caller.tenants.contains(subject[0]);
    default: return std::nullopt;
    }
}

bool byDocument(Who who, const AccessRules::Caller& caller, const std::optional<QVariantMap>& document) {
    // A missing document grants nothing, so what lies under a deleted event is refused to its
    // former owners too.
    if (!document || !caller.signedIn()) return false;
    switch (who) {
    case Who::owners: return document->value("owners").toStringList().contains(caller.uid);
    case Who::readers: {
        // The owners list holds marks beside user ids: "public" opens the document to all
        // signed-in callers, and "reseller-" with an id to the callers of that reseller. The test
        // for an empty resellerUid keeps a caller without a reseller from matching a bare
        // "reseller-".
        const QStringList owners = document->value("owners").toStringList();
        return owners.contains(caller.uid) || owners.contains(QStringLiteral("public")) ||
               (!caller.resellerUid.isEmpty() && owners.contains(QStringLiteral("reseller-") + caller.resellerUid));
    }
    case Who::uidField: return document->value("uid").toString() == caller.uid;
    // A document without a tenantId reads as an empty string here, which tenantsIn leaves out of
    // the list of tenants.
    case Who::tenantField: return caller.tenants.contains(document->value("tenantId").toString());
    default: return false;
    }
}

Who cell(const Rule& rule, AccessRules::Verb verb) {
    switch (verb) {
    case AccessRules::Verb::read: return rule.read;
    case AccessRules::Verb::list: return rule.list;
    case AccessRules::Verb::write: return rule.write;
    case AccessRules::Verb::remove: return rule.remove;
    }
    return Who::nobody;
}

// Whether a write changes only the fields the caller may write.
bool keepsServiceFields(const Rule& rule, const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after) {
    // A missing document counts as an empty map, so creating one is held to the same rule as
    // changing one: a service field cannot be set at creation either.
    const QVariantMap was = before.value_or(QVariantMap()), is = after.value_or(QVariantMap());
    QStringList keys = was.keys() + is.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
        // A field belongs to the service when it is listed as such, or when the rule lists user
        // fields and this is not among them. In an account document a user may thus change colors,
        // while a change to resellerUid is refused.
        const bool service = rule.serviceFields.contains(key) || (!rule.userFields.isEmpty() && !rule.userFields.contains(key));
        // Presence is compared as well as value, because value() gives an invalid QVariant for a
        // missing key and would hide a field that appears or goes while holding one. Only
        // top-level fields are told apart; a change deep inside one counts as a change of that
        // field.
        if (service && (was.contains(key) != is.contains(key) || was.value(key) != is.value(key))) return false;
    }
    return true;
}

}  // namespace

// clang-format off
const std::vector<Rule>& AccessRules::documentRules() {
    static const std::vector<Rule> rules{
        // pattern                  subject              read            list            write           delete
        {"users-v1/*",              "$1",                Who::self,      Who::self,      Who::self,      Who::nobody,  {}, accountUserFields},
        {"users-v1/*/**",           "$1",                Who::self,      Who::self,      Who::self,      Who::self,    {}, {}},
        {"memberships-v1/*",        "$1",                Who::self,      Who::self,      Who::nobody,    Who::nobody,  {}, {}},
        {"events-v1/*/**",          "events-v1/$1",      Who::owners,    Who::owners,    Who::owners,    Who::owners,  {}, {}},
        {"templates-v1/*/**",       "templates-v1/$1",   Who::readers,   Who::readers,   Who::owners,    Who::owners,  {}, {}},
        {"attractScreens-v1/*/**",  "attractScreens-v1/$1", Who::readers, Who::readers,  Who::owners,    Who::owners,  {}, {}},
        {"stickerSets-v1/*/**",     "stickerSets-v1/$1", Who::readers,   Who::readers,   Who::owners,    Who::owners,  {}, {}},
        {"config/**",               "",                  Who::signedIn,  Who::signedIn,  Who::nobody,    Who::nobody,  {}, {}},
        {"vivrel/*",                "vivrel/$1",         Who::uidField,  Who::uidField,  Who::nobody,    Who::nobody,  {}, {}},
        // The gallery project's: a tenant's record is the service's, what is under it its members'.
        {"tenants-v1/*",            "$1",                Who::member,    Who::member,    Who::nobody,    Who::nobody,  {}, {}},
        {"tenants-v1/*/**",         "$1",                Who::member,    Who::member,    Who::member,    Who::member,  rightsFields, {}},
        {"sites/*",                 "sites/$1",          Who::tenantField, Who::tenantField, Who::nobody, Who::nobody, {}, {}},
    };
    return rules;
}

const std::vector<Rule>& AccessRules::eventObjectRules() {
    // Stored objects carry no owners, so the subjects of the event, template, screen and sticker
    // rules name documents: events/e7/a.jpg asks the owners of events-v1/e7. Such a subject
    // differs from the object's path, so mayWrite fetches the document instead of judging the
    // written data.
    static const std::vector<Rule> rules{
        {"users/*/**",              "$1",                Who::self,      Who::self,      Who::self,      Who::self,    {}, {}},
        {"events/*/**",             "events-v1/$1",      Who::owners,    Who::owners,    Who::owners,    Who::owners,  {}, {}},
        {"templates/*/**",          "templates-v1/$1",   Who::readers,   Who::readers,   Who::owners,    Who::owners,  {}, {}},
        {"attractScreens/*/**",     "attractScreens-v1/$1", Who::readers, Who::readers,  Who::owners,    Who::owners,  {}, {}},
        {"stickerSets/*/**",        "stickerSets-v1/$1", Who::readers,   Who::readers,   Who::owners,    Who::owners,  {}, {}},
        // Previews the service renders; the kiosks read their addresses.
        {"generated/*",             "",                  Who::signedIn,  Who::nobody,    Who::nobody,    Who::nobody,  {}, {}},
        // The motion sensor's recordings, for the developers.
        {"00000-motion/**",         "",                  Who::nobody,    Who::nobody,    Who::signedIn,  Who::nobody,  {}, {}},
    };
    return rules;
}

const std::vector<Rule>& AccessRules::galleryObjectRules() {
    // The first piece of a gallery path is the tenant's id: t9/a/b.jpg is open to the members of
    // t9, and the path alone decides it.
    static const std::vector<Rule> rules{
        {"*/**",                    "$0",                Who::member,    Who::member,    Who::member,    Who::member,  {}, {}},
    };
    return rules;
}
// clang-format on

const Rule* AccessRules::ruleFor(const std::vector<Rule>& table, const QStringList& path) {
    // The result points into the table, so the table must outlive its use; null means that no rule
    // covers the path.
    for (const Rule& rule : table)
        if (patternMatches(rule.pattern, path)) return &rule;
    return nullptr;
}

AccessRules::Caller AccessRules::callerOf(const std::shared_ptr<Store>& eventStore, const QString& uid) {
    // Starts with the uid alone. Without a store, or where a document is not found, the tenants or
    // the reseller stay empty and the rights that rest on them are not granted.
    Caller caller{uid, {}, {}};
    if (uid.isEmpty() || !eventStore) return caller;
    // syncResult waits for the block, so the references it captures stay valid, and both documents
    // are read in one turn on the store's queue.
    eventStore->queue()->syncResult([&] {
        if (const auto membership = eventStore->readDocument({QString::fromLatin1(membershipsCollection), uid}).document)
            caller.tenants = tenantsIn(membership->data);
        if (const auto user = eventStore->readDocument({QString::fromLatin1(usersCollection), uid}).document)
            caller.resellerUid = user->data.value("resellerUid").toString();
        return true;
    });
    return caller;
}

QStringList AccessRules::tenantsIn(const std::optional<QVariantMap>& membership) {
    QStringList ids;
    if (!membership) return ids;
    // An entry that is not a map, or has no tenantId, gives an empty id and is left out.
    for (const QVariant& t : membership->value("brismereTenants").toList())
        if (const QString id = t.toMap().value("tenantId").toString(); !id.isEmpty()) ids.append(id);
    return ids;
}

// Copies the tenants listed in the user documents into the membership documents, in one
// transaction, and leaves a marker so that later calls do nothing. It returns false only on an
// error; finding the marker counts as success.
bool AccessRules::moveMemberships(const std::shared_ptr<Store>& store) {
    int moved = 0;
    bool ran = false;
    const auto error = store->queue()->syncResult([&] {
        return store->transaction([&]() -> std::optional<platform::Error> {
            const QStringList marker{QString::fromLatin1(migrationsCollection), QString::fromLatin1(membershipsMovedMarker)};
            const auto done = store->readDocument(marker);
            // With the marker present the error is empty, so this ends the transaction as a
            // success and `ran` stays false, which keeps the final message quiet.
            if (done.error || done.document) return done.error;
            QueryData users;
            users.collection = {QString::fromLatin1(usersCollection)};
            const auto found = store->runQuery(users);
            if (found.error) return found.error;
            for (const StoredDocument& user : found.documents) {
                const QStringList path{QString::fromLatin1(membershipsCollection), user.id};
                const auto membership = store->readDocument(path);
                if (membership.error) return membership.error;
                // The write below carries the whole list, so it starts from the entries the
                // membership already has.
                QVariantList tenants = membership.document ? membership.document->data.value("brismereTenants").toList() : QVariantList();
                // The ids already held, to avoid duplicates: a membership with t1 and a user with
                // t1 and t2 give t1 and t2. Each added id joins the list, so a repeat within the
                // user document is dropped as well.
                QStringList held = tenantsIn(membership.document ? std::optional(membership.document->data) : std::nullopt);
                bool had = false;
                for (const QVariant& t : user.data.value("brismereTenants").toList()) {
                    const QString id = t.toMap().value("tenantId").toString();
                    if (id.isEmpty()) continue;
                    had = true;
                    if (held.contains(id)) continue;
                    held.append(id);
                    tenants.append(t);
                }
                // Users without tenants get no membership document. One whose tenants were all
                // held already is still written and counted.
                if (!had) continue;
                ++moved;
                DocumentWrite merge;
                merge.data = {{"brismereTenants", tenants}};
                merge.options = SetOptions::merge();
                if (auto error = store->write(path, merge)) return error;
            }
            // The marker comes last, so it is reached only after each user's write has succeeded;
            // an error before it leaves the move to be tried again.
            DocumentWrite mark;
            mark.data = {{"users", moved}, {"movedAt", FieldValue::serverTimestamp()}};
            ran = true;
            return store->write(marker, mark);
        });
    });
    if (error) {
        qWarning("backend service: moving the users' tenants to %s failed, left for the next start: %s", membershipsCollection,
                 qPrintable(error->localizedDescription()));
        return false;
    }
    if (ran) qInfo("backend service: moved the tenants of %d users to %s", moved, membershipsCollection);
    return true;
}

// The verb picks the cell, so this answers for a single read as well as for listing one known
// document. The reader is called only when the path and the caller do not settle the matter.
bool AccessRules::mayRead(const std::vector<Rule>& table, const Caller& caller, Verb verb, const QStringList& path, const Reader& read) {
    const Rule* rule = ruleFor(table, path);
    if (!rule) return judged(verb, path, rule, caller, false);
    const Who who = cell(*rule, verb);
    const QStringList subject = subjectOf(*rule, path);
    if (const auto decided = byPath(who, caller, subject)) return judged(verb, path, rule, caller, *decided);
    return judged(verb, path, rule, caller, byDocument(who, caller, read(subject)));
}

bool AccessRules::mayHearOf(const std::vector<Rule>& table, const Caller& caller, const QStringList& path, const Reader& read) {
    const Rule* rule = ruleFor(table, path);
    if (!rule) return judged(Verb::list, path, rule, caller, false);
    const QStringList subject = subjectOf(*rule, path);
    if (const auto decided = byPath(rule->list, caller, subject)) return judged(Verb::list, path, rule, caller, *decided);
    const auto document = read(subject);
    // A missing document that would hold its own rights has nobody to ask, so a signed-in caller
    // may learn that it is absent, for example events-v1/e7 before it is created. Below a missing
    // document the subject differs from the path, and byDocument refuses.
    if (!document && subject == path) return judged(Verb::list, path, rule, caller, caller.signedIn());
    return judged(Verb::list, path, rule, caller, byDocument(rule->list, caller, document));
}

bool AccessRules::mayList(const std::vector<Rule>& table, const Caller& caller, const QStringList& collection) {
    // Any id stands for the documents of the collection; a subject that
    // depends on the id is judged per document.
    const QString anyId = QStringLiteral("*");
    const QStringList path = collection + QStringList{anyId};
    const Rule* rule = ruleFor(table, path);
    if (!rule) return judged(Verb::list, path, rule, caller, false);
    const QStringList subject = subjectOf(*rule, path);
    if (subject.contains(anyId) && rule->list != Who::nobody) return judged(Verb::list, path, rule, caller, caller.signedIn());
    // byPath settles collections under a user or tenant id, such as users-v1/u1/x. Where it has no
    // verdict, a signed-in caller may start the list, and the rights in the documents are still to
    // be judged.
    return judged(Verb::list, path, rule, caller, byPath(rule->list, caller, subject).value_or(caller.signedIn()));
}

bool AccessRules::mayWrite(const std::vector<Rule>& table, const Caller& caller, const QStringList& path,
                           const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after, const Reader& read) {
    // A delete is told by an empty `after`. It is judged by the delete cell and skips the service
    // field check, which needs data to compare.
    const Verb verb = after ? Verb::write : Verb::remove;
    const Rule* rule = ruleFor(table, path);
    if (!rule) return judged(verb, path, rule, caller, false);
    const Who who = cell(*rule, verb);
    // Checked before any rights, so even an owner or member is refused when a service field
    // changes.
    if (after && !keepsServiceFields(*rule, before, after)) return judged(verb, path, rule, caller, false);
    const QStringList subject = subjectOf(*rule, path);
    // For a document that holds its own rights, u1 can create events-v1/e7 only with u1 among its
    // owners, u2 cannot join by writing u2 into the list, and the last write of an owner cannot
    // leave that owner out. With neither `before` nor `after`, as in deleting what does not exist,
    // the answer is no.
    if (const auto decided = byPath(who, caller, subject)) return judged(verb, path, rule, caller, *decided);
    // The document that holds the rights is the written one: the caller holds
    // them before (when it exists) and keeps them after.
    if (subject == path)
        return judged(verb, path, rule, caller,
                      (before || after) && (!before || byDocument(who, caller, before)) && (!after || byDocument(who, caller, after)));
    // Documents below the subject take their rights from it: writing events-v1/e7/photos/p1 asks
    // the owners of events-v1/e7.
    return judged(verb, path, rule, caller, byDocument(who, caller, read(subject)));
}

}  // namespace platform::cloud
