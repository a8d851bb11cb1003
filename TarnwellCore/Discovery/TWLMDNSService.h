#pragma once
// A resolved Bonjour/Avahi service of type "_ptp._tcp.": name, host,
// address, port and the raw TXT record data with its decoded dictionary.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace TarnwellCore {

class TWLMDNSService {
public:
    QString name;
    QString type;
    QString domain;
    QString hostName;
    QString ipv4Address;
    quint16 port = 0;
    // Absent when the service published no TXT record.
    std::optional<QByteArray> txtRecordData;

    // The TXT record as key to value: length-prefixed "key=value" strings;
    // a key without "=" has an empty value, the first of a repeated key wins,
    // a string that runs past the data ends the decoding.
    static QMap<QString, QByteArray> dictionaryFromTXTRecordData(const QByteArray& data);
    QMap<QString, QByteArray> txtDictionary() const;
};

}  // namespace TarnwellCore
