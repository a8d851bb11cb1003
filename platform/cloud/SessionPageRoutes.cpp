/*
 * Builds the addresses of guests' session pages and answers requests for them. pageAddress() puts
 * a key made from the three IDs into the link; for a request, page() and file() first call
 * target(), which recomputes that key and compares it. Only then is the store read: page() lists
 * the session's media as HTML that links back to file(), which sends one medium's bytes from the
 * storage. Nothing is changed between requests, and each refusal in these two ends in the same 404
 * page.
 */
#include "platform/cloud/SessionPageRoutes.h"

#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"

#include <QRegularExpression>
#include <QStringList>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

namespace platform::cloud {

namespace {

using Request = BackendRoutes::Request;
using Response = BackendRoutes::Response;

// 128 bits of the digest, base64url.
constexpr int keyBytes = 16;
// Counts the media listed, not the IDs looked at, so skipped entries do not use up the limit.
constexpr int maxMediaOnPage = 500;

// Accepted IDs go unescaped into store paths, links and HTML, so the form leaves out slashes,
// quotes and angle brackets. An empty ID fails too. Widening the form would call for escaping in
// page().
bool isSafeId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

// A wrong key, an unknown session and a missing file all get this answer, so it does not tell a
// caller which of them was the case.
void notFound(Response& res) {
    res.status = 404;
    res.setContent("<!doctype html><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                   "<title>Not found</title><p>This page does not exist.</p>",
                   "text/html; charset=utf-8");
}

// The page's address holds its key: it is not handed on to other sites,
// and nothing but the page's own files is loaded.
void setPageHeaders(Response& res) {
    res.setHeader("Referrer-Policy", "no-referrer");
    // Keeps a browser to the stated type, so that a file sent as application/octet-stream is not
    // taken for a web page.
    res.setHeader("X-Content-Type-Options", "nosniff");
    // With no-store a later visit fetches the page anew, which is how media added in the meantime
    // appear.
    res.setHeader("Cache-Control", "private, no-store");
    // The page's CSS stands in a style element, hence 'unsafe-inline' for styles; scripts fall
    // under 'none' and do not run.
    res.setHeader("Content-Security-Policy", "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'");
}

bool isVideo(const QString& contentType) { return contentType.startsWith(QLatin1String("video/")); }
// Shown in the page; anything else is only downloaded.
bool isShowable(const QString& contentType) {
    // SVG images can carry scripts, so "image/svg+xml" is not showable although it starts with
    // "image/".
    return isVideo(contentType) || (contentType.startsWith(QLatin1String("image/")) && !contentType.contains(QLatin1String("svg")));
}

// Gives a name that fits between quotes in both an HTML attribute and a header: other characters
// than ASCII letters, digits, '.', '-' and '_' become '_'. "t/g/my photo.jpg" gives
// "my_photo.jpg"; an empty path, or one ending in a slash, gives "file".
QString fileNameOf(const QString& path) {
    QString name = path.section('/', -1);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-' && c != '_') c = '_';
    return name.isEmpty() ? QStringLiteral("file") : name;
}

// Reads on the store's queue while the calling thread waits. Whatever the reason that no document
// came back, the caller sees only nullopt.
std::optional<QVariantMap> readDocument(const std::shared_ptr<Store>& store, const QStringList& path) {
    const auto result = store->queue()->syncResult([&] { return store->readDocument(path); });
    if (!result.document) return std::nullopt;
    return result.document->data;
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

// Any family but AF_INET is read as IPv6, so callers must pass one of these two only.
QString textOf(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address->sa_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                                                    : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return inet_ntop(address->sa_family, raw, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

// The first address of an up, non-loopback interface: IPv4 before global IPv6.
std::optional<QString> firstNetworkAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<QString> v4, v6;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be ruled out before
        // isLoopback() reads the family.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || isLoopback(i->ifa_addr)) continue;
        if (i->ifa_addr->sa_family == AF_INET && !v4) v4 = textOf(i->ifa_addr);
        if (i->ifa_addr->sa_family == AF_INET6 && !v6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            // Link-local addresses need a zone that no link can carry.
            if (!IN6_IS_ADDR_LINKLOCAL(&a)) v6 = textOf(i->ifa_addr);
        }
    }
    // textOf() has copied the addresses into strings, so the list can go before they are returned.
    freeifaddrs(list);
    return v4 ? v4 : v6;
}

}  // namespace

// The parts of a page's address. For a request, target() hands one out only after the key matched;
// pageAddress() makes one merely to format the path.
struct SessionPageRoutes::Target {
    QString tenantId, galleryId, sessionId, key;
    QStringList galleryPath() const { return {QStringLiteral("tenants-v1"), tenantId, QStringLiteral("galleries"), galleryId}; }
    // Must keep the shape of pagePattern, and with "/media/" and an ID added that of filePattern,
    // or the links handed out reach no route.
    QString pagePath() const { return QStringLiteral("/gallery/%1/%2/session/%3/%4").arg(tenantId, galleryId, sessionId, key); }
};

SessionPageRoutes::SessionPageRoutes(std::shared_ptr<Store> galleryStore, std::shared_ptr<Storage> galleryStorage,
                                     std::shared_ptr<TokenSigner> signer)
    : store_(std::move(galleryStore)), storage_(std::move(galleryStorage)), signer_(std::move(signer)) {}

QString SessionPageRoutes::baseAddress(const QString& host, int port, bool secure) {
    const QString shown = host.contains(':') ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(secure ? QStringLiteral("https") : QStringLiteral("http"), shown).arg(port);
}

std::optional<QString> SessionPageRoutes::networkBaseAddress(const QString& host, int port, bool secure) {
    const QByteArray raw = host.toLatin1();
    sockaddr_storage address{};
    if (inet_pton(AF_INET, raw.constData(), &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1) {
        // inet_pton() fills in only the address bytes; isLoopback() below needs the family as
        // well.
        address.ss_family = AF_INET;
        if (reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY)) {
            const auto found = firstNetworkAddress();
            return found ? std::optional(baseAddress(*found, port, secure)) : std::nullopt;
        }
    } else if (inet_pton(AF_INET6, raw.constData(), &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1) {
        address.ss_family = AF_INET6;
        if (IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)) {
            const auto found = firstNetworkAddress();
            return found ? std::optional(baseAddress(*found, port, secure)) : std::nullopt;
        }
    } else {
        // A name: only "localhost" is known to stay on this machine.
        if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return std::nullopt;
        // The name is not looked up, so one that resolves to loopback still gives an address.
        return baseAddress(host, port, secure);
    }
    if (isLoopback(reinterpret_cast<const sockaddr*>(&address))) return std::nullopt;
    return baseAddress(host, port, secure);
}

// The signer's digest over a fixed prefix and the three IDs. The prefix sets it apart from digests
// of other texts by the same signer. Changing the prefix, the order or the length makes every link
// already handed out invalid.
QString SessionPageRoutes::keyFor(const QString& tenantId, const QString& galleryId, const QString& sessionId) const {
    const QByteArray digest = signer_->keyedDigest("session-page\n" + (tenantId + '/' + galleryId + '/' + sessionId).toUtf8());
    // 16 bytes give 22 characters without padding, none of which needs escaping in an address.
    return QString::fromLatin1(digest.left(keyBytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString SessionPageRoutes::pageAddress(const QString& base, const QString& tenantId, const QString& galleryId,
                                       const QString& sessionId) const {
    // Without a signer the key is empty and the address ends in a slash, which pagePattern does
    // not match, since it wants at least one character there.
    const QString key = signer_ ? keyFor(tenantId, galleryId, sessionId) : QString();
    return base + Target{tenantId, galleryId, sessionId, key}.pagePath();
}

// The gate of both routes: gives the address's parts only if the IDs have the right form and the
// key is the one keyFor() makes for them.
std::optional<SessionPageRoutes::Target> SessionPageRoutes::target(const Request& req) const {
    // Entry 0 is the whole match, so four captures make five entries.
    if (!store_ || !storage_ || !signer_ || req.matches.size() < 5) return std::nullopt;
    Target t{QString::fromStdString(req.matches[1]), QString::fromStdString(req.matches[2]), QString::fromStdString(req.matches[3]),
             QString::fromStdString(req.matches[4])};
    if (!isSafeId(t.tenantId) || !isSafeId(t.galleryId) || !isSafeId(t.sessionId)) return std::nullopt;
    const QByteArray expected = keyFor(t.tenantId, t.galleryId, t.sessionId).toLatin1();
    const QByteArray given = t.key.toLatin1();
    // CRYPTO_memcmp() takes equally long wherever the bytes differ, so the time does not show how
    // much of a key was right. It reads the same count from both sides, hence the size check
    // first. After a match the key holds only base64url characters and can go into the page's
    // links.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return std::nullopt;
    return t;
}

void SessionPageRoutes::page(const Request& req, Response& res) const {
    const auto t = target(req);
    if (!t) return notFound(res);
    const auto session = readDocument(store_, t->galleryPath() + QStringList{QStringLiteral("sessions"), t->sessionId});
    if (!session) return notFound(res);
    QString items;
    int shown = 0;
    // Keeps the order of the session's list. A missing "media" value gives an empty list and so
    // the waiting text below.
    for (const QVariant& id : session->value("media").toList()) {
        const QString mediaId = id.toString();
        if (!isSafeId(mediaId) || shown >= maxMediaOnPage) continue;
        const auto medium = readDocument(store_, t->galleryPath() + QStringList{QStringLiteral("media"), mediaId});
        // The list alone does not decide: a medium without a document yet, or one that names
        // another session, is left out.
        if (!medium || medium->value("sessionId").toString() != t->sessionId) continue;
        const QString contentType = medium->value("contentType").toString();
        const QString address = t->pagePath() + QStringLiteral("/media/") + mediaId;
        QString view;
        if (isVideo(contentType))
            view = QStringLiteral("<video controls playsinline preload=\"metadata\" src=\"%1\"></video>").arg(address);
        else if (isShowable(contentType))
            view = QStringLiteral("<img src=\"%1\" alt=\"\">").arg(address);
        // The strings go in with one arg() call, so a percent sign inside one of them is not taken
        // for a placeholder. The download parameter makes file() send an attachment; a medium that
        // is neither video nor showable image gets this link alone.
        items += QStringLiteral("<div class=\"m\">%1<a href=\"%2?download=1\" download=\"%3\">Download</a></div>\n")
                     .arg(view, address, fileNameOf(medium->value("path").toString()));
        ++shown;
    }
    if (items.isEmpty()) items = QStringLiteral("<p>Your photos are on their way. Please look again in a moment.</p>");
    // The percent sign in "width:100%" stays as it is because no digit follows it; keep that in
    // mind when changing the style.
    const QString html = QStringLiteral(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Your photos</title>\n"
        "<style>body{font-family:sans-serif;margin:0 auto;max-width:720px;padding:12px;background:#f8f8f8;color:#222}"
        "h1{font-size:24px;text-align:center}.m{background:#fff;border-radius:8px;margin:0 0 16px;padding:8px}"
        "img,video{display:block;width:100%;height:auto;border-radius:4px}"
        "a{display:block;padding:12px 0;text-align:center;font-size:18px;color:#06c}</style></head>\n"
        "<body><h1>Your photos</h1>\n%1</body></html>\n").arg(items);
    res.status = 200;
    res.setContent(html.toStdString(), "text/html; charset=utf-8");
    setPageHeaders(res);
}

// Checks the key anew, as page() does, since a file's address can be asked for without the page.
void SessionPageRoutes::file(const Request& req, Response& res) const {
    const auto t = target(req);
    const QString mediaId = req.matches.size() > 5 ? QString::fromStdString(req.matches[5]) : QString();
    if (!t || !isSafeId(mediaId)) return notFound(res);
    const auto medium = readDocument(store_, t->galleryPath() + QStringList{QStringLiteral("media"), mediaId});
    // Only a medium of this session, stored under this gallery.
    if (!medium || medium->value("sessionId").toString() != t->sessionId) return notFound(res);
    const auto path = Storage::normalizedPath(medium->value("path").toString());
    // The path comes from a document, so it is held to this gallery's folder. Normalizing first
    // has refused ".." pieces, and the closing slash keeps gallery "g1" from matching "g10".
    if (!path || !path->startsWith(t->tenantId + '/' + t->galleryId + '/')) return notFound(res);
    const auto metadata = storage_->readMetadata(*path);
    std::shared_ptr<QFile> data = storage_->openData(*path);
    if (!metadata || !data) return notFound(res);
    // The type comes from the storage's metadata here, not from the store's document; one that is
    // not showable is sent as a download even without the parameter.
    const bool download = req.hasParam("download") || !isShowable(metadata->contentType);
    res.status = 200;
    res.contentType = isShowable(metadata->contentType) ? metadata->contentType.toStdString() : "application/octet-stream";
    if (download) res.setHeader("Content-Disposition", "attachment; filename=\"" + fileNameOf(*path).toStdString() + "\"");
    setPageHeaders(res);
    res.file = std::move(data);
    // The move has emptied data, so the size is asked of res.file. It is that of the open file,
    // which keeps its bytes even if storeObject() renames a new one into place.
    res.fileSize = res.file->size();
}

}  // namespace platform::cloud
