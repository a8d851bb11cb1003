/*
 * Builds the request URLs of the camera's object protocol and turns its replies into numbers,
 * groups and file bytes. XML goes through rootChildren, which flattens the root's direct children
 * into a map from name to text, and the parsers then read their fields from that map. File data
 * comes as a multipart body, whose XML part says how many bytes of the binary part count. No state
 * is kept between calls. A missing or malformed required value gives nullopt, except that a
 * listing merely skips an incomplete group.
 */
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotObjectProtocol.h"

#include "TarnwellCore/UtilityHelpers/HTTPMultipartParsing.h"

#include <QUrlQuery>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace TarnwellCore {

std::optional<LegacyPowerShotObjectProtocol::Elements> LegacyPowerShotObjectProtocol::rootChildren(const QByteArray& body) {
    // xmlReadMemory takes its length as an int, so a larger body must be refused before the cast
    // below.
    if (body.isEmpty() || body.size() > std::numeric_limits<int>::max()) return std::nullopt;
    // No network, no entity substitution, no DTD loading.
    xmlDocPtr doc = xmlReadMemory(body.constData(), int(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    std::optional<Elements> elements;
    if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
        elements.emplace();
        for (xmlNodePtr child = root->children; child; child = child->next) {
            // Whitespace between elements shows up as text nodes, which are not fields.
            if (child->type != XML_ELEMENT_NODE) continue;
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(child->name));
            if (elements->contains(name)) continue;
            // Returns a copy that the caller must free, with the text of nested elements joined
            // in.
            xmlChar* text = xmlNodeGetContent(child);
            const QString value = text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
            if (text) xmlFree(text);
            // The first element of a name counts, even one without text.
            elements->insert(name, value);
        }
    }
    // The tree is freed even when it has no root. The map holds its own QString copies, so it
    // stays valid afterwards.
    xmlFreeDoc(doc);
    return elements;
}

std::optional<qint64> LegacyPowerShotObjectProtocol::xmlElementIntegerValue(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    qsizetype i = (text->front() == QLatin1Char('+') || text->front() == QLatin1Char('-')) ? 1 : 0;
    if (i == text->size()) return std::nullopt;
    // Checked by hand because toLongLong tolerates surrounding whitespace: "-5" and "+7" pass,
    // while " 12" and "1.5" are refused.
    for (qsizetype k = i; k < text->size(); ++k)
        if (text->at(k) < QLatin1Char('0') || text->at(k) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    // Digits alone can still exceed 64 bits: "9223372036854775808" clears ok and gives nullopt,
    // not a wrapped number.
    const qint64 v = text->toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

std::optional<QString> LegacyPowerShotObjectProtocol::multipartBoundary(const QString& contentType) {
    std::optional<QString> boundary;
    for (const QString& piece : contentType.split(QLatin1Char(';'))) {
        // For "multipart/mixed; boundary=abc" the first piece has one side and is passed over, and
        // the second yields "abc". If the parameter is repeated, the last one wins.
        const QStringList sides = piece.trimmed().split(QLatin1Char('='));
        if (sides.size() == 2 && sides[0].trimmed() == QLatin1String("boundary")) boundary = sides[1].trimmed();
    }
    return boundary;
}

namespace {
// An absent element and one without text both read as nullopt, so the parsers treat an empty tag
// as a missing field.
std::optional<QString> text(const LegacyPowerShotObjectProtocol::Elements& e, const QString& name) {
    auto it = e.find(name);
    if (it == e.end() || it->isEmpty()) return std::nullopt;
    return *it;
}

std::optional<QString> contentTypeOf(const QVariantMap& headers) {
    // HTTP header names ignore case but the map's keys do not, so a direct lookup would miss
    // "content-type".
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0 && it.value().canConvert<QString>())
            return it.value().toString();
    return std::nullopt;
}
}  // namespace

std::optional<LegacyPowerShotObjectProtocol::ObjectCount> LegacyPowerShotObjectProtocol::parseObjectCount(const QByteArray& body) {
    const auto e = rootChildren(body);
    if (!e) return std::nullopt;
    const auto total = xmlElementIntegerValue(text(*e, QStringLiteral("TotalNum")));
    const auto count = xmlElementIntegerValue(text(*e, QStringLiteral("ListCount")));
    if (!total || !count) return std::nullopt;
    return ObjectCount{*total, *count};
}

std::optional<QList<LegacyPowerShotObjectProtocol::Group>> LegacyPowerShotObjectProtocol::parseGroupedListing(const QByteArray& body) {
    const auto e = rootChildren(body);
    if (!e) return std::nullopt;
    const auto count = xmlElementIntegerValue(text(*e, QStringLiteral("ListCount")));
    // A count below 1 is a failure here, whereas parseObjectCount passes it on for its caller to
    // judge.
    if (!count || *count < 1) return std::nullopt;
    QList<Group> groups;
    // A group needs elements of its own: no more groups than elements.
    const qint64 bounded = std::min<qint64>(*count, e->size());
    // The numbered element names start at 1. Two full groups plus ListCount make 7 elements, so a
    // claimed count of 1000000 runs 7 rounds, of which the last 5 find nothing.
    for (qint64 i = 1; i <= bounded; ++i) {
        const auto id = text(*e, QStringLiteral("ObjIDList-%1").arg(i));
        const auto types = text(*e, QStringLiteral("ObjTypeList-%1").arg(i));
        const auto group = text(*e, QStringLiteral("GroupedNumList-%1").arg(i));
        // An incomplete group is left out without failing the listing, so the result can be
        // shorter than the count, or empty.
        if (id && types && group) groups.append({*id, *types, *group});
    }
    return groups;
}

std::optional<qint64> LegacyPowerShotObjectProtocol::parseObjectProperty(const QByteArray& body) {
    const auto e = rootChildren(body);
    if (!e) return std::nullopt;
    const auto size = xmlElementIntegerValue(text(*e, QStringLiteral("DataSize")));
    // The file item keeps its size unsigned, where -1 would become a huge number.
    if (!size || *size < 0) return std::nullopt;
    return size;
}

std::optional<QByteArray> LegacyPowerShotObjectProtocol::multipartPart(const QVariantMap& headers, const QByteArray& body,
                                                                       const QString& wanted) {
    const auto type = contentTypeOf(headers);
    if (!type) return std::nullopt;
    const auto boundary = multipartBoundary(*type);
    if (!boundary) return std::nullopt;
    const auto parts = HTTPMultipartParsing::parts(body, *boundary);
    if (!parts) return std::nullopt;
    for (const auto& part : *parts)
        if (part.contentType.contains(wanted)) return part.body;
    return std::nullopt;
}

std::optional<LegacyPowerShotObjectProtocol::ObjectData> LegacyPowerShotObjectProtocol::parseObjectData(const QVariantMap& headers,
                                                                                                       const QByteArray& body) {
    const auto data = multipartPart(headers, body, QStringLiteral("application/octet-stream"));
    if (!data) return std::nullopt;
    const auto xml = multipartPart(headers, body, QStringLiteral("text/xml"));
    if (!xml) return std::nullopt;
    const auto e = rootChildren(*xml);
    if (!e) return std::nullopt;
    const auto total = xmlElementIntegerValue(text(*e, QStringLiteral("TotalSize")));
    const auto size = xmlElementIntegerValue(text(*e, QStringLiteral("DataSize")));
    // The binary part may be longer than DataSize but not shorter: with DataSize 4, 6 bytes give
    // the first 4 and 3 bytes give nullopt. Without this check left() would quietly return too few
    // bytes. Passing it also means the cast below cannot narrow the size.
    if (!total || !size || *size < 0 || *total < 0 || data->size() < *size) return std::nullopt;
    return ObjectData{*total, data->left(qsizetype(*size))};
}

namespace {
QUrl url(const QString& host, const char* path, const QList<std::pair<QString, QString>>& items) {
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(host);
    u.setPort(LegacyPowerShotObjectProtocol::port);
    u.setPath(QStringLiteral("/MobileConnectedCamera/") + QLatin1String(path));
    QUrlQuery query;
    // QUrlQuery expects values already percent-encoded. A value "a&b" goes out as "a%26b", so it
    // cannot split into two parameters, and "+" goes out as "%2B".
    for (const auto& [name, value] : items) query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    u.setQuery(query);
    return u;
}
}  // namespace

QUrl LegacyPowerShotObjectProtocol::objectCountURL(const QString& host) {
    // One object is enough, since parseObjectCount reads only the two counts.
    return url(host, "ObjIDList", {{"StartIndex", "1"}, {"MaxNum", "1"}, {"ObjType", "ALL"}});
}

QUrl LegacyPowerShotObjectProtocol::groupedListingURL(const QString& host, qint64 maxNum) {
    // Starting at 1 with the total as maximum asks for the whole listing in one reply.
    return url(host, "GroupedObjIDList",
               {{"StartIndex", "1"}, {"MaxNum", QString::number(maxNum)}, {"ObjType", "ALL"}, {"GroupType", "1"}});
}

QUrl LegacyPowerShotObjectProtocol::objectPropertyURL(const QString& host, const QString& objectId, const QString& type) {
    return url(host, "ObjProperty", {{"ObjID", objectId}, {"ObjType", type}});
}

QUrl LegacyPowerShotObjectProtocol::exifHeaderURL(const QString& host, const QString& objectId) {
    return url(host, "ObjParsingExifHeaderList", {{"ListNum", "1"}, {"ObjIDList-1", objectId}});
}

QUrl LegacyPowerShotObjectProtocol::objectDataURL(const QString& host, const QString& objectId, const QString& type, qint64 offset) {
    QList<std::pair<QString, QString>> items{{"ObjID", objectId}, {"ObjType", type}};
    // Offset 0 or below leaves the parameter out, so the first chunk is a plain request, while
    // 4096 adds "Offset=4096".
    if (offset >= 1) items.append({QStringLiteral("Offset"), QString::number(offset)});
    return url(host, "ObjData", items);
}

}  // namespace TarnwellCore
