#pragma once
// The object protocol of a legacy PowerShot camera over HTTP on port 8615:
// the five requests and the parsing of their XML and multipart answers.
// XML is read without network or entity loading; loops are bounded by the
// elements present.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace TarnwellCore {

class LegacyPowerShotObjectProtocol {
public:
    static constexpr int port = 8615;

    // The first child elements of an XML document's root by name, with their
    // whole text (elements without text are left out); none when the body is
    // not a document with a root element.
    using Elements = QHash<QString, QString>;
    static std::optional<Elements> rootChildren(const QByteArray& body);

    // A whole text of an optional sign and decimal digits within 64 bits; else none.
    static std::optional<qint64> xmlElementIntegerValue(const std::optional<QString>& text);
    static std::optional<QString> multipartBoundary(const QString& contentType);

    struct ObjectCount {
        qint64 totalNum = 0;
        qint64 listCount = 0;
    };
    struct Group {
        QString objectId;
        QString types;
        QString groupId;
    };
    struct ObjectData {
        qint64 totalSize = 0;
        QByteArray chunk;
    };
    static std::optional<ObjectCount> parseObjectCount(const QByteArray& body);
    // None for a missing, non-numeric, zero or negative ListCount; groups missing an element are skipped.
    static std::optional<QList<Group>> parseGroupedListing(const QByteArray& body);
    // The object's DataSize; none when missing, empty or negative.
    static std::optional<qint64> parseObjectProperty(const QByteArray& body);
    // The first part whose Content-Type contains `wanted`, from a multipart answer.
    static std::optional<QByteArray> multipartPart(const QVariantMap& headers, const QByteArray& body, const QString& wanted);
    static std::optional<ObjectData> parseObjectData(const QVariantMap& headers, const QByteArray& body);

    static QUrl objectCountURL(const QString& host);
    static QUrl groupedListingURL(const QString& host, qint64 maxNum);
    static QUrl objectPropertyURL(const QString& host, const QString& objectId, const QString& type);
    static QUrl exifHeaderURL(const QString& host, const QString& objectId);
    static QUrl objectDataURL(const QString& host, const QString& objectId, const QString& type, qint64 offset);
};

}  // namespace TarnwellCore
