/*
 * Turns the raw bytes of a DNS-SD TXT record into a map in one forward pass: the bytes 3 "a=1" 1
 * "b" give a with "1" and b with an empty value.
 */
#include "TarnwellCore/Discovery/TWLMDNSService.h"

namespace TarnwellCore {

QMap<QString, QByteArray> TWLMDNSService::dictionaryFromTXTRecordData(const QByteArray& data) {
    QMap<QString, QByteArray> out;
    qsizetype at = 0;
    while (at < data.size()) {
        // Read as unsigned because char may be signed: a length of 200 would otherwise become -56
        // and move the position backwards.
        const qsizetype length = quint8(data[at]);
        ++at;
        if (length > data.size() - at) break;
        const QByteArray item = data.mid(at, length);
        at += length;
        if (item.isEmpty()) continue;
        const qsizetype eq = item.indexOf('=');
        const QString key = QString::fromUtf8(eq < 0 ? item : item.left(eq));
        if (key.isEmpty() || out.contains(key)) continue;
        out.insert(key, eq < 0 ? QByteArray() : item.mid(eq + 1));
    }
    return out;
}

QMap<QString, QByteArray> TWLMDNSService::txtDictionary() const {
    return txtRecordData ? dictionaryFromTXTRecordData(*txtRecordData) : QMap<QString, QByteArray>{};
}

}  // namespace TarnwellCore
