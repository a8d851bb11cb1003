/*
 * Reads SSDP packets in two ways: free functions classify a packet by its first line or pick one
 * header from the raw bytes, while TWLSSDPService keeps all the headers in a map. Its constructor
 * fills the map first and then derives the expiry, service type and version from it. The host used
 * to compare services comes from the location header's URL, parsed anew on each call.
 */
#include "TarnwellCore/Discovery/TWLSSDPService.h"

#include "platform/foundation/Clock.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace TarnwellCore {

namespace {

// Invalid UTF-8 gives a null string instead of replacement characters, so a packet with such bytes
// is of kind Other and yields no headers.
QString utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Digits after optional leading blanks, up to the first non-digit; 0 for none.
qint64 leadingInteger(const QString& text) {
    qint64 value = 0;
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    for (; i < text.size() && text[i].isDigit(); ++i) {
        value = value * 10 + text[i].digitValue();
        // Stopping once the value passes 2^40 keeps the next multiplication far below the qint64
        // limit, however many digits follow.
        if (value > (qint64(1) << 40)) break;
    }
    return value;
}

}  // namespace

SSDP::PacketKind SSDP::kindOfPacket(const QByteArray& packet) {
    if (packet.isEmpty()) return PacketKind::Other;
    const QString text = utf8(packet);
    const QString first = text.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0);
    // The tests look for the words anywhere in the first line, so "HTTP/1.1 200 OK" is a search
    // response.
    if (first.contains(QLatin1String("200 OK"), Qt::CaseInsensitive)) return PacketKind::SearchResponse;
    if (first.contains(QLatin1String("NOTIFY"), Qt::CaseInsensitive)) return PacketKind::Announcement;
    if (first.contains(QLatin1String("M-SEARCH"), Qt::CaseInsensitive)) return PacketKind::SearchRequest;
    return PacketKind::Other;
}

std::optional<QString> SSDP::valueForKey(const QString& key, const QByteArray& packet) {
    if (packet.isNull()) return std::nullopt;
    const QString text = utf8(packet);
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        const QString line = piece.trimmed();
        if (!line.startsWith(key, Qt::CaseInsensitive)) continue;
        // With the key "USN:", the line "usn: uuid:a" gives "uuid:a". A matching line without a
        // value is passed over and the search goes on.
        const QString value = line.mid(key.size()).trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

TWLSSDPService::TWLSSDPService(const QByteArray& packet) {
    const QString text = utf8(packet);
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Only the first colon splits, so the colons of a URL stay in the value. A first line such
        // as "NOTIFY * HTTP/1.1" has no colon and is skipped; a repeated header replaces the
        // earlier one.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString key = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (!key.isEmpty() && !value.isEmpty()) values.insert(key, value);
    }
    if (const QString cache = values.value(QStringLiteral("cache-control")); !cache.isNull()) {
        const QStringList parts = cache.split(QLatin1Char('='));
        // Read only when there is exactly one equals sign: "max-age=1800" sets the expiry 1800
        // seconds from the platform clock's present time. A count of 0 sets none.
        if (parts.size() == 2) {
            const qint64 seconds = leadingInteger(parts[1]);
            if (seconds > 0) expires = platform::Clock::shared().currentDate().addSecs(seconds);
        }
    }
    const QString usn = USN();
    const int at = usn.indexOf(QLatin1String("service:"));
    if (at >= 0) {
        // The 8 is the length of "service:". A USN ending in "service:ScalarWebAPI:1" leaves
        // "ScalarWebAPI:1", hence that type and version 1; any other number of parts leaves both
        // fields unset.
        const QStringList parts = usn.mid(at + 8).split(QLatin1Char(':'));
        if (parts.size() == 2) {
            serviceType = parts[0];
            serviceVersion = quint64(leadingInteger(parts[1]));
        }
    }
}

std::optional<QUrl> TWLSSDPService::serviceDescriptionURL() const {
    const QString location = values.value(QStringLiteral("location"));
    if (location.isNull()) return std::nullopt;
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

QString TWLSSDPService::serviceHost() const {
    const auto url = serviceDescriptionURL();
    return url ? url->host() : QString();
}

// When both hosts are known they alone decide, so two services of one device are equal despite
// different USNs. The USN counts only when a host is missing, and two missing USNs do not match.
bool TWLSSDPService::isEqual(const TWLSSDPService& other) const {
    const QString mine = serviceHost(), theirs = other.serviceHost();
    if (!mine.isEmpty() && !theirs.isEmpty()) return mine == theirs;
    const QString a = USN(), b = other.USN();
    return !a.isNull() && !b.isNull() && a == b;
}

size_t TWLSSDPService::hash() const {
    const QString host = serviceHost();
    return host.isEmpty() ? 0 : qHash(host);
}

QString TWLSSDPService::description() const {
    QStringList lines;
    for (auto it = values.begin(); it != values.end(); ++it) lines << it.key() + QStringLiteral(": ") + it.value();
    // QHash has no fixed order, so sorting makes the text the same for the same headers.
    lines.sort();
    const QString base = QStringLiteral("TWLSSDPService {%1}").arg(lines.join(QStringLiteral(", ")));
    return expires ? QStringLiteral("%1: Expires %2").arg(base, expires->toString(Qt::ISODate)) : base;
}

}  // namespace TarnwellCore
