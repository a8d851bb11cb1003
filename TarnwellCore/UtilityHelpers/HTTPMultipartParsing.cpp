/*
 * Cuts a multipart body at its boundary and keeps the pieces whose headers decode and whose
 * declared length matches what follows them. The boundary is passed without its leading dashes, in
 * the form the second method reads from a Content-Type value, and the splitter adds them. A piece
 * that fails a check is skipped and the rest are still read.
 */
#include "TarnwellCore/UtilityHelpers/HTTPMultipartParsing.h"

#include "TarnwellCore/TransportHelpers/DataExtensions.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace TarnwellCore {

std::optional<QList<HTTPMultipartParsing::Part>> HTTPMultipartParsing::parts(const QByteArray& body,
                                                                             const QString& boundary) {
    const QByteArray delimiter = QStringLiteral("--%1").arg(boundary).toUtf8();
    QList<Part> out;
    for (const QByteArray& piece : splitData(body, delimiter)) {
        const qsizetype split = piece.indexOf("\r\n\r\n");
        // Text before the first delimiter and the dashes after the last one normally hold no blank
        // line, so they drop out here.
        if (split < 0) continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString headers = decoder.decode(piece.left(split));
        if (decoder.hasError()) continue;
        const QByteArray partBody = piece.mid(split + 4);
        std::optional<QString> type;
        std::optional<qint64> length;
        for (const QString& line : headers.split(QStringLiteral("\r\n"))) {
            // A header whose value holds another colon gives three or more fields and is ignored.
            const QStringList fields = line.split(QLatin1Char(':'));
            if (fields.size() != 2) continue;
            const QString name = fields[0].trimmed().toLower(), value = fields[1].trimmed();
            if (name == QLatin1String("content-type")) type = value;
            if (name == QLatin1String("content-length")) {
                // At most 18 digits keep the number within 64 bits; a longer or non-numeric value
                // clears any length read before.
                static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,18}$"));
                length = decimal.match(value).hasMatch() ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
            }
        }
        if (type && length && *length == partBody.size()) out.append({*type, partBody});
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

std::optional<QString> HTTPMultipartParsing::boundaryFromContentType(const QString& contentType) {
    for (const QString& parameter : contentType.split(QLatin1Char(';'))) {
        const QStringList pair = parameter.split(QLatin1Char('='));
        if (pair.size() == 2 && pair[0].trimmed() == QLatin1String("boundary")) return pair[1].trimmed();
    }
    return std::nullopt;
}

}  // namespace TarnwellCore
