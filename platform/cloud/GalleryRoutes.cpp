/*
 * Answers reads of a gallery: a media count, paged session lists and an HTML page of its media.
 * Records come from the gallery store, and mediumOf joins each with the metadata of its file. The
 * page has two entrances: stationPage wants a signed token whose holder may list the media,
 * webPage a keyed address and, where one is set, a passcode. Both end in servePage, which checks
 * no rights itself and so must run after them. With "list" the same address gives JSON, which the
 * page's script asks for again three seconds after each answer.
 */
#include "platform/cloud/GalleryRoutes.h"

#include "platform/cloud/AccessRules.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <openssl/crypto.h>

namespace platform::cloud {

namespace {

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// 128 bits of the digest, base64url.
constexpr int webPageKeyBytes = 16;

// The form an id must have before it becomes part of a document path. It is applied to ids taken
// from an address and to media ids stored in sessions: "a/b", "..", and an empty id fail.
bool isSafeId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

// Collection names and ids alternate, so callers append "media" or "sessions" for a collection,
// and an id after that for one document.
QStringList galleryPath(const QString& tenantId, const QString& galleryId) {
    return {QStringLiteral("tenants-v1"), tenantId, QStringLiteral("galleries"), galleryId};
}

// Reads the whole collection with no filter or limit, so the cost grows with the gallery. The read
// runs on the store's queue while the caller waits for its result.
QList<StoredDocument> allOf(const std::shared_ptr<Store>& store, const QStringList& collection) {
    QueryData query;
    query.collection = collection;
    return store->queue()->syncResult([&] { return store->runQuery(query, Store::QueryPath::scan); }).documents;
}

// One document's fields, or nothing when the document does not exist; the read goes through the
// store's queue as in allOf.
std::optional<QVariantMap> readIn(const std::shared_ptr<Store>& store, const QStringList& path) {
    const auto result = store->queue()->syncResult([&] { return store->readDocument(path); });
    if (!result.document) return std::nullopt;
    return result.document->data;
}

// Dates may be stored as a date-time or as a plain number. A missing or non-numeric value gives 0,
// so such a record sorts as the oldest.
qint64 millis(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().toMSecsSinceEpoch();
    return value.toLongLong();
}

// A stored medium as the gallery's records describe it, with what its file's
// metadata adds (collage flag, template, the file's name); none for a
// medium whose document is gone.
std::optional<QJsonObject> mediumOf(const std::shared_ptr<Store>& store, const std::shared_ptr<Storage>& storage,
                                    const QString& tenantId, const QString& galleryId, const QString& mediaId) {
    const auto doc = readIn(store, galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("media"), mediaId});
    if (!doc) return std::nullopt;
    // The path serves twice: as the key of the file's metadata, and for the default file name, its
    // last part ("a/b/c.jpg" gives "c.jpg").
    const QString path = doc->value("path").toString();
    QJsonObject m{{"id", mediaId},
                  {"path", path},
                  {"pathThumb", doc->value("pathThumb").toString()},
                  {"contentType", doc->value("contentType").toString()},
                  {"createdDate", millis(doc->value("createdDate"))},
                  {"kBytes", doc->value("kBytes").toLongLong()},
                  {"kBytesThumb", doc->value("kBytesThumb").toLongLong()},
                  {"sessionId", doc->value("sessionId").toString()},
                  {"tenantId", tenantId},
                  {"galleryId", galleryId},
                  {"isCollage", false},
                  {"filename", path.section('/', -1)}};
    // Width and height are left out when the document lacks them, so that a reader can tell an
    // unknown size from 0.
    for (const char* key : {"width", "height"})
        if (doc->contains(key)) m.insert(key, doc->value(key).toLongLong());
    // Without a storage or without metadata the record keeps its defaults: no collage, the name
    // from the path, and no "fullUrl". The page then shows a tile without a source.
    if (const auto stored = storage ? storage->readMetadata(path) : std::nullopt) {
        m.insert("isCollage", stored->customValue("isCollage") == QStringLiteral("true"));
        if (const auto t = stored->customValue("templateId")) m.insert("templateId", *t);
        if (const auto name = stored->customValue("clientFilename")) m.insert("filename", *name);
        // All three values go into one arg() call on purpose. An encoded path holds sequences such
        // as "%2F" (from "a/b"), and a further chained arg() would take the "%2" in it for a place
        // marker.
        if (!stored->downloadToken.isEmpty())
            m.insert("fullUrl", QStringLiteral("/v0/b/%1/o/%2?alt=media&token=%3")
                                    .arg(storage->bucket(), QString::fromLatin1(QUrl::toPercentEncoding(path)), stored->downloadToken));
    }
    return m;
}

// A gallery without a passcode is open to its address; one with a passcode
// (or a super passcode) opens to either.
bool passcodeGiven(const QVariantMap& gallery, const QString& given) {
    // Becomes true once a non-empty code is found. With passcode "12" and no super passcode, "12"
    // returns true in the loop, while "" or "13" falls through to false; with neither code set the
    // result is true for whatever was typed.
    bool needed = false;
    for (const char* key : {"passcode", "superPasscode"}) {
        const QByteArray expected = gallery.value(key).toString().toUtf8();
        // An empty stored code counts as not set. Compared like the others, it would match an
        // empty input and open a gallery whose other code is set.
        if (expected.isEmpty()) continue;
        needed = true;
        const QByteArray typed = given.toUtf8();
        // The sizes must be equal first, since CRYPTO_memcmp reads the given number of bytes from
        // both buffers. Its running time does not depend on where the contents differ.
        if (typed.size() == expected.size() && CRYPTO_memcmp(typed.constData(), expected.constData(), size_t(expected.size())) == 0) return true;
    }
    return !needed;
}

}  // namespace

// Only a reference to the options is kept, so they must outlive this object. The signer may be
// null: stationPage then answers 403 and webPage 404.
GalleryRoutes::GalleryRoutes(const BackendService::Options& options, std::shared_ptr<TokenSigner> gallerySigner)
    : options_(options), gallerySigner_(std::move(gallerySigner)) {}

void GalleryRoutes::countMedia(const QString& tenantId, const QString& galleryId, Response& res) const {
    // Looked up first so that an unknown gallery gives 404, while an existing one without media
    // gives a count of 0.
    const auto gallery = readIn(options_.galleryStore, galleryPath(tenantId, galleryId));
    if (!gallery) return res.setError(404, "notFound", "no such gallery");
    const auto media = allOf(options_.galleryStore, galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("media")});
    res.setJson(200, QJsonObject{{"count", qint64(media.size())}});
}

void GalleryRoutes::listSessions(const QString& tenantId, const QString& galleryId, const Request& req, Response& res) const {
    // The direction is checked before the store is read, so a bad value costs no scan.
    const std::string direction = req.hasParam("direction") ? req.param("direction") : "desc";
    if (direction != "desc" && direction != "asc") return res.setError(400, "badInput", "direction is desc or asc");
    const QStringList gallery = galleryPath(tenantId, galleryId);
    if (!readIn(options_.galleryStore, gallery)) return res.setError(404, "notFound", "no such gallery");
    QList<StoredDocument> sessions = allOf(options_.galleryStore, gallery + QStringList{QStringLiteral("sessions")});
    // Oldest first by creation, then by id; reversed for "desc".
    std::sort(sessions.begin(), sessions.end(), [](const StoredDocument& a, const StoredDocument& b) {
        // The id breaks ties between equal dates. The order is then total, and a cursor marks the
        // same place from one request to the next.
        const qint64 ca = millis(a.data.value("createdDate")), cb = millis(b.data.value("createdDate"));
        return ca != cb ? ca < cb : a.id < b.id;
    });
    // Reversing the finished order turns the tie-break around too, so "desc" is the exact mirror
    // of "asc".
    if (direction == "desc") std::reverse(sessions.begin(), sessions.end());
    qsizetype start = 0;
    if (req.hasParam("startAfter")) {
        const QString cursor = QString::fromStdString(req.param("startAfter"));
        // The cursor is the id of the last session already delivered. If that session has been
        // deleted in between, its place is unknown and the request fails instead of starting over.
        const auto at = std::find_if(sessions.cbegin(), sessions.cend(), [&](const StoredDocument& d) { return d.id == cursor; });
        if (at == sessions.cend()) return res.setError(400, "badInput", "unknown startAfter");
        start = (at - sessions.cbegin()) + 1;
    }
    // At least one session per page, so a page size of 0 or less still moves forward. With 5
    // sessions and a size of 2, a cursor on the second gives start 2 and end 4; the next page has
    // start 4 and end 5.
    const qsizetype end = std::min<qsizetype>(sessions.size(), start + std::max(1, options_.sessionListPageSize));
    QJsonArray page;
    for (qsizetype i = start; i < end; ++i) {
        const StoredDocument& doc = sessions[i];
        QJsonArray objects;
        for (const QVariant& mediaId : doc.data.value("media").toList()) {
            // Ids that are malformed or whose document is gone are passed over, so a session may
            // show fewer objects than its stored list has, or none.
            if (!isSafeId(mediaId.toString())) continue;
            const auto m = mediumOf(options_.galleryStore, options_.galleryStorage, tenantId, galleryId, mediaId.toString());
            if (!m) continue;
            QJsonObject object;
            // Only these keys go out. Those that mediumOf left out, such as an unknown width, stay
            // absent here too.
            for (const char* key : {"id", "filename", "contentType", "width", "height", "templateId", "isCollage", "path", "pathThumb"})
                if (m->contains(key)) object.insert(key, m->value(key));
            objects.append(object);
        }
        // "index" is the position in the whole sorted list, not in the page: the first session of
        // a second page of size 2 has index 2.
        page.append(QJsonObject{{"id", doc.id},
                                {"galleryId", galleryId},
                                {"tenantId", tenantId},
                                {"guestSessionUuid", doc.data.value("guestSessionUuid").toString()},
                                {"index", qint64(i)},
                                {"mediaObjects", objects}});
    }
    QJsonObject body{{"sessions", page}};
    // Sent only while sessions remain, so its absence tells the client that this was the last
    // page.
    if (end < sessions.size() && end > start) body.insert("startAfter", sessions[end - 1].id);
    res.setJson(200, body);
}

void GalleryRoutes::stationPage(const Request& req, Response& res, const QDateTime& now) const {
    const QString tenantId = QString::fromStdString(req.matches[1]);
    const QString galleryId = QString::fromStdString(req.matches[2]);
    // With the signer or one of the two stores missing there are no claims, and the request ends
    // in the same 403 as a bad token.
    const auto claims = gallerySigner_ && options_.store && options_.galleryStore
                            ? gallerySigner_->verify(QByteArray::fromStdString(req.param("token")),
                                                     QString::fromLatin1(TokenSigner::customKind), now)
                            : std::nullopt;
    bool owner = false;
    // A valid token alone is not enough: its user must at this moment be allowed to list this
    // gallery's media. The caller is looked up in the main store, while documents that the rules
    // consult are read from the gallery store.
    if (claims && isSafeId(tenantId) && isSafeId(galleryId)) {
        const auto who = AccessRules::callerOf(options_.store, claims->uid);
        owner = AccessRules::mayRead(AccessRules::documentRules(), who, AccessRules::Verb::list,
                                     galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("media"), QStringLiteral("*")},
                                     [&](const QStringList& path) { return readIn(options_.galleryStore, path); });
    }
    if (!owner) {
        res.status = 403;
        res.setContent("<!doctype html><title>Signed out</title><p>Please sign in again.</p>", "text/html");
        return;
    }
    // Each list answer brings the token anew, for as long as the one it came with, so that the page
    // outlives the token it loaded with while its holder keeps the gallery's rights.
    QJsonObject renewal;
    if (req.hasParam("list")) {
        TokenSigner::Claims renewed = *claims;
        // The lifetime is taken from the old claims and laid from now on: a token issued at 10:00
        // and expiring at 11:00 comes back at 10:30 as one that expires at 11:30. The other claims
        // are copied unchanged.
        renewed.expiresAt = now.addSecs(claims->issuedAt.secsTo(claims->expiresAt));
        renewed.issuedAt = now;
        renewal.insert("token", QString::fromLatin1(gallerySigner_->sign(renewed)));
    }
    // The renewal is empty unless "list" was asked for, and servePage uses it only then.
    servePage(tenantId, galleryId, req, res, renewal);
}

QString GalleryRoutes::webPageKey(const QString& tenantId, const QString& galleryId) const {
    // Needs a signer, which both callers check. The prefix sets this text apart from others
    // digested with the same key, and the slash keeps tenant "ab" with gallery "c" apart from "a"
    // with "bc". The 16 bytes kept give 22 characters that can stand in an address as they are. A
    // change to any of this makes addresses already handed out stop working.
    const QByteArray digest = gallerySigner_->keyedDigest("gallery-page\n" + (tenantId + '/' + galleryId).toUtf8());
    return QString::fromLatin1(digest.left(webPageKeyBytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString GalleryRoutes::webPageAddress(const QString& base, const QString& tenantId, const QString& galleryId) const {
    // Without a signer the address gets "-" in place of a key; webPage answers 404 in that state.
    const QString key = gallerySigner_ ? webPageKey(tenantId, galleryId) : QStringLiteral("-");
    return QStringLiteral("%1/gallery/%2/%3/%4").arg(base, tenantId, galleryId, key);
}

void GalleryRoutes::webPage(const Request& req, Response& res) const {
    const QString tenantId = QString::fromStdString(req.matches[1]);
    const QString galleryId = QString::fromStdString(req.matches[2]);
    const QByteArray given = QByteArray::fromStdString(req.matches[3]);
    // The same answer serves a malformed id, a wrong key and a missing gallery, so the reply does
    // not tell which of them it was.
    const auto notFound = [&res] {
        res.status = 404;
        res.setContent("<!doctype html><meta charset=\"utf-8\"><title>Not found</title><p>This gallery does not exist.</p>",
                       "text/html; charset=utf-8");
    };
    if (!gallerySigner_ || !options_.galleryStore || !isSafeId(tenantId) || !isSafeId(galleryId)) return notFound();
    const QByteArray expected = webPageKey(tenantId, galleryId).toLatin1();
    // The key is compared before the store is read, so a guessed address costs no lookup. As in
    // passcodeGiven, equal sizes are needed before CRYPTO_memcmp.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return notFound();
    const auto gallery = readIn(options_.galleryStore, galleryPath(tenantId, galleryId));
    if (!gallery) return notFound();
    // The address is handed on by guests: it goes to no other site and stays in no cache.
    res.setHeader("Referrer-Policy", "no-referrer");
    // Keeps browsers to the declared content type instead of guessing one from the body.
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Cache-Control", "private, no-store");
    // A missing parameter counts as an empty passcode, which is enough only for a gallery without
    // one.
    if (!passcodeGiven(*gallery, req.hasParam("passcode") ? QString::fromStdString(req.param("passcode")) : QString())) {
        // The page's script expects JSON and ignores a refused answer, so it gets a plain error; a
        // person opening the address gets the form below. The form submits with GET, which puts
        // the passcode into the page's query. The script's refresh copies that query, so later
        // list requests carry the passcode too.
        if (req.hasParam("list")) return res.setError(403, "accessDenied", "wrong passcode");
        res.status = 403;
        res.setContent(QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>Gallery</title>
<style>body{margin:0;padding:120px 20px;background:#eeeeee;color:#333;font-family:sans-serif;text-align:center;font-size:24px}input,button{font-size:24px;margin:8px}</style>
</head><body><form method="get"><p>%1</p><input name="passcode" type="password" autocomplete="off" autofocus><button>Open</button></form></body></html>
)").arg(req.hasParam("passcode") ? QStringLiteral("Wrong passcode. Please try again.") : QStringLiteral("This gallery needs its passcode."))
                           .toStdString(),
                       "text/html; charset=utf-8");
        return;
    }
    // No extras here: access rests on the address and passcode, so there is no token to renew.
    servePage(tenantId, galleryId, req, res, {});
}

void GalleryRoutes::servePage(const QString& tenantId, const QString& galleryId, const Request& req, Response& res,
                              const QJsonObject& listExtras) const {
    QJsonArray media;
    // Built afresh for each request, with one document read and, given a storage, one metadata
    // read per medium, after the scan that finds the ids.
    for (const StoredDocument& doc : allOf(options_.galleryStore, galleryPath(tenantId, galleryId) + QStringList{QStringLiteral("media")}))
        if (const auto m = mediumOf(options_.galleryStore, options_.galleryStorage, tenantId, galleryId, doc.id)) media.append(*m);
    // Newest first; the list goes into the page as script data.
    QList<QJsonValue> sorted(media.cbegin(), media.cend());
    // Stable, so media with equal dates keep the store's order. Otherwise their tiles could change
    // places from one refresh to the next.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonValue& a, const QJsonValue& b) {
        return a.toObject().value("createdDate").toInteger() > b.toObject().value("createdDate").toInteger();
    });
    const QJsonArray newestFirst = QJsonArray::fromVariantList(QVariantList(sorted.cbegin(), sorted.cend()));
    // The page asks again for the list alone ("list"): media added since it loaded show within seconds.
    if (req.hasParam("list")) {
        // The extras go in first, so "media" always holds the list, whatever the extras contain.
        QJsonObject body = listExtras;
        body.insert("media", newestFirst);
        res.setJson(200, body);
        res.setHeader("Cache-Control", "no-store");
        return;
    }
    QString data = QString::fromUtf8(QJsonDocument(newestFirst).toJson(QJsonDocument::Compact));
    // In JSON "<" can occur only inside strings, where the escape means the same character.
    // Without it a file name containing "</script>" would end the script block early.
    data.replace(QStringLiteral("<"), QStringLiteral("\\u003c"));
    // The script draws the embedded list at once and then refreshes. The next refresh is timed
    // only after the last has ended, so requests do not pile up, and since the catch comes before
    // that step, a failed request does not stop the cycle. Tiles are matched by element id and
    // reused, so a shown image or video is not loaded again. In this text arg() fills "%1";
    // another percent sign followed by a digit would count as a place marker too.
    const QString html = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Gallery</title>
<style>html,body{margin:0;min-height:100%;background:#eeeeee;color:#333;font-family:sans-serif}#media{display:flex;flex-wrap:wrap;padding:6px}.medium{width:200px;height:200px;margin:6px;background:#d8d8d8;object-fit:cover;cursor:pointer}#empty{margin:0;padding:120px 40px;text-align:center;font-size:32px;color:#666}</style>
</head><body>
<div id="custom"></div>
<p id="empty" hidden>No photos yet. Photos and videos taken at the event appear here.</p>
<div id="media"></div>
<script>
var media = %1;
if (typeof customHtmlEncoded === 'function') document.getElementById('custom').textContent = customHtmlEncoded();
var list = document.getElementById('media');
function tileOf(m) {
  var tile = document.createElement(m.contentType === 'video/mp4' ? 'video' : 'img');
  tile.className = 'medium';
  tile.id = 'medium-' + m.id;
  if (m.fullUrl) tile.src = m.fullUrl;
  tile.onclick = function () {
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvaapp)
      window.webkit.messageHandlers.tolvaapp.postMessage(JSON.stringify(m));
    else if (m.fullUrl)
      location.href = m.fullUrl;
  };
  return tile;
}
// Newest first; tiles already shown stay as they are.
function show(latest) {
  media = latest;
  var ids = {};
  latest.forEach(function (m, i) {
    ids['medium-' + m.id] = true;
    var tile = document.getElementById('medium-' + m.id) || tileOf(m);
    if (list.children[i] !== tile) list.insertBefore(tile, list.children[i] || null);
  });
  Array.prototype.slice.call(list.children).forEach(function (t) { if (!ids[t.id]) list.removeChild(t); });
  document.getElementById('empty').hidden = latest.length > 0;
}
// The address keeps the newest token; a refused list leaves the page as it is.
function renew(token) {
  var query = new URLSearchParams(location.search);
  query.set('token', token);
  history.replaceState(history.state, '', location.pathname + '?' + query.toString());
}
function refresh() {
  var query = new URLSearchParams(location.search);
  query.set('list', '1');
  fetch(location.pathname + '?' + query.toString(), {cache: 'no-store'})
    .then(function (r) { return r.ok ? r.json() : null; })
    .then(function (body) {
      if (body && typeof body.token === 'string') renew(body.token);
      if (body && Array.isArray(body.media)) show(body.media);
    })
    .catch(function () {})
    .then(function () { setTimeout(refresh, 3000); });
}
show(media);
setTimeout(refresh, 3000);
</script>
</body></html>
)").arg(data);
    res.status = 200;
    res.setContent(html.toStdString(), "text/html");
}

}  // namespace platform::cloud
