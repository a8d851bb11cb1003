#pragma once
// One SSDP packet (search response or NOTIFY) as a record of its headers:
// keys lower-cased and trimmed, values trimmed.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>
#include <optional>

namespace TarnwellCore {

namespace SSDP {
inline constexpr char multicastGroup[] = "239.255.255.250";
inline constexpr quint16 port = 1900;
inline constexpr int maxWait = 3;
inline constexpr double searchTimeout = 3.0;

enum class PacketKind { SearchRequest = 0, SearchResponse = 1, Announcement = 2, Other = 3 };
constexpr int rawValue(PacketKind k) { return static_cast<int>(k); }

// From the packet's first line: "200 OK", then "NOTIFY", then "M-SEARCH".
PacketKind kindOfPacket(const QByteArray& packet);
// The value of the first line that begins with `key` (colon included, any
// case) and has a value; lines break at CR and at LF.
std::optional<QString> valueForKey(const QString& key, const QByteArray& packet);
}  // namespace SSDP

class TWLSSDPService {
public:
    explicit TWLSSDPService(const QByteArray& packet);
    virtual ~TWLSSDPService() = default;

    QHash<QString, QString> values;
    std::optional<QDateTime> expires;
    std::optional<QString> serviceType;
    quint64 serviceVersion = 0;

    // Null strings when the header is absent.
    QString host() const { return values.value(QStringLiteral("host")); }
    QString NT() const { return values.value(QStringLiteral("nt")); }
    QString NTS() const { return values.value(QStringLiteral("nts")); }
    QString server() const { return values.value(QStringLiteral("server")); }
    QString USN() const { return values.value(QStringLiteral("usn")); }
    std::optional<QUrl> serviceDescriptionURL() const;
    QString serviceHost() const;

    bool isEqual(const TWLSSDPService& other) const;
    size_t hash() const;
    QString description() const;
};

}  // namespace TarnwellCore
