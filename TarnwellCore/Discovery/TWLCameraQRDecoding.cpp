/*
 * Turns the text of a camera's QR code into the family, SSID and password of its network.
 * decodeQRCode() hands the text to one decoder after another; each either rejects it by prefix and
 * field checks with nullopt or builds the result through details(). The Olympus-style decoders
 * share a substitution table that maps coded characters to plain ones, while the Sony and
 * Panasonic decoders read key and value pairs. Nothing is kept between calls except that table,
 * which is built on first use.
 */
#include "TarnwellCore/Discovery/TWLCameraQRDecoding.h"

#include "TarnwellCore/Discovery/ProjectVendorValues.h"

#include <QHash>
#include <QTextBoundaryFinder>

namespace TarnwellCore {

namespace {

// Pairs the two alphabets by position, so both must keep the same order; the excess of a longer
// one is ignored.
const QHash<QString, QString>& olympusTable() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const QString code = QString::fromLatin1(ProjectVendorValues::olympusQRCodeAlphabet);
        const QString plain = QString::fromLatin1(ProjectVendorValues::olympusQRPlainAlphabet);
        for (int i = 0; i < code.size() && i < plain.size(); ++i) t.insert(code.mid(i, 1), plain.mid(i, 1));
        return t;
    }();
    return table;
}

TWLCameraWiFiDetails details(TWLCameraFamily family, QString ssid, QString password) {
    TWLCameraWiFiDetails d;
    d.cameraType = family;
    d.ssid = std::move(ssid);
    d.password = std::move(password);
    return d;
}

}  // namespace

TWLCameraQRDecoding& TWLCameraQRDecoding::sharedInstance() {
    static TWLCameraQRDecoding instance;
    return instance;
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeQRCode(const QString& text) const {
    // The five prefixes exclude one another, so at most one decoder can accept a text and the
    // order does not change the result.
    for (auto decode : {&TWLCameraQRDecoding::decodeOlympusQrData, &TWLCameraQRDecoding::decodeOlympusNewQrData,
                        &TWLCameraQRDecoding::decodeOMSystemsQrData, &TWLCameraQRDecoding::decodeSonyQrData,
                        &TWLCameraQRDecoding::decodePanasonicQrData})
        if (auto found = (this->*decode)(text)) return found;
    return std::nullopt;
}

QString TWLCameraQRDecoding::decodeOlympusQRComponent(const QString& field) const {
    const auto& table = olympusTable();
    QString out;
    // Walks whole grapheme clusters, while the table's keys are single UTF-16 units: a letter
    // followed by a combining accent is looked up as one two-unit piece, finds nothing and is
    // dropped whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, field);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        const auto it = table.constFind(field.mid(start, end - start));
        if (it != table.cend()) out += *it;
        start = end;
    }
    return out;
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeOlympusQrData(const QString& text) const {
    if (!text.startsWith(QLatin1String("OIS1"))) return std::nullopt;
    const QStringList fields = text.split(QLatin1Char(','));
    // Comparing the whole first field also rejects one such as "OIS1X", which passes the prefix
    // test.
    if (fields.size() != 3 || fields[0] != QLatin1String("OIS1")) return std::nullopt;
    const QString ssid = decodeOlympusQRComponent(fields[1]), password = decodeOlympusQRComponent(fields[2]);
    // Checked after decoding, because a field made only of unknown characters decodes to nothing.
    if (ssid.isEmpty() || password.isEmpty()) return std::nullopt;
    return details(TWLCameraFamily::Olympus, ssid, password);
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeOlympusLater(const QString& text, const QString& prefix,
                                                                            int minimum, int skipped) const {
    if (!text.startsWith(prefix)) return std::nullopt;
    const QStringList fields = text.split(QLatin1Char(','));
    // The last bound is the stricter one for both callers: OIS2 (minimum 2, skipped 1) needs four
    // fields and reads indexes 2 and 3; OIS3 (minimum 3, skipped 2) needs five and reads 3 and 4.
    // Further fields are ignored.
    if (fields.size() < minimum || fields[0] != prefix || fields.size() < 1 + skipped + 2) return std::nullopt;
    return details(TWLCameraFamily::Olympus, decodeOlympusQRComponent(fields[1 + skipped]),
                   decodeOlympusQRComponent(fields[2 + skipped]));
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeOlympusNewQrData(const QString& text) const {
    return decodeOlympusLater(text, QStringLiteral("OIS2"), 2, 1);
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeOMSystemsQrData(const QString& text) const {
    return decodeOlympusLater(text, QStringLiteral("OIS3"), 3, 2);
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodeSonyQrData(const QString& text) const {
    if (!text.startsWith(QLatin1String("W01:"))) return std::nullopt;
    QString rest = text;
    rest.remove(QLatin1String("W01:"));
    QHash<QString, QString> values;
    for (const QString& item : rest.split(QLatin1Char(';'))) {
        const QStringList pieces = item.split(QLatin1Char(':'));
        if (pieces[0] == QLatin1String("C") || pieces[0] == QLatin1String("S") || pieces[0] == QLatin1String("P"))
            values.insert(pieces[0], pieces.last());
    }
    if (!values.contains(QStringLiteral("C")) || !values.contains(QStringLiteral("S")) || !values.contains(QStringLiteral("P")))
        return std::nullopt;
    // For "W01:S:ab12;P:pw;C:X1;" the SSID is "DIRECT-ab12:X1". Both values go into one arg()
    // call, so a "%2" inside the first is not expanded again.
    return details(TWLCameraFamily::Sony,
                   QStringLiteral("DIRECT-%1:%2").arg(values.value(QStringLiteral("S")), values.value(QStringLiteral("C"))),
                   values.value(QStringLiteral("P")));
}

std::optional<TWLCameraWiFiDetails> TWLCameraQRDecoding::decodePanasonicQrData(const QString& text) const {
    if (!text.startsWith(QLatin1String("MDL:"))) return std::nullopt;
    QHash<QString, QString> values;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList pieces = line.split(QLatin1Char(':'));
        // A line counts only with exactly one colon. The trimming below also takes off the
        // carriage return of a CRLF ending, and a repeated key keeps its last value.
        if (pieces.size() != 2) continue;
        const QString key = pieces[0].trimmed(), value = pieces[1].trimmed();
        if (!key.isEmpty() && !value.isEmpty()) values.insert(key, value);
    }
    if (!values.contains(QStringLiteral("SSID")) || !values.contains(QStringLiteral("PW"))) return std::nullopt;
    return details(TWLCameraFamily::Panasonic, values.value(QStringLiteral("SSID")), values.value(QStringLiteral("PW")));
}

}  // namespace TarnwellCore
