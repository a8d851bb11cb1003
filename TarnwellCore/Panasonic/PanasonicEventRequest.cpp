/*
 * Recognises a camera's event push in the raw bytes of a connection. PanasonicEventRequest::read
 * judges everything received so far, so the caller passes the whole buffer again as more arrives.
 * Once the body is long enough it goes to eventFromBody, which finds the event word in the XML and
 * maps it to the enum through the word table.
 */
#include "TarnwellCore/Panasonic/PanasonicEventRequest.h"

#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QStringList>
#include <array>

namespace TarnwellCore {

namespace {

// Indexed by the enum's numeric value, so the order must match PanasonicEvent: lensAttached is 3
// and gives "lens_Atta".
constexpr std::array<const char*, 6> eventWords{"busy", "update", "lens_Update", "lens_Atta", "mod_Rec", "mod_Play"};

}  // namespace

QString rawValue(PanasonicEvent event) { return QLatin1String(eventWords.at(size_t(event))); }

std::optional<PanasonicEvent> panasonicEventFromRawValue(const QString& word) {
    for (size_t i = 0; i < eventWords.size(); ++i)
        if (word == QLatin1String(eventWords[i])) return PanasonicEvent(i);
    return std::nullopt;
}

std::optional<PanasonicEvent> PanasonicEventRequest::eventFromBody(const QByteArray& body) {
    const auto document = TWLXMLDocument::parse(body);
    if (!document) return std::nullopt;
    const TWLXMLElement sync = document->root().firstChild("property").firstChild("X_Panasonic_Cam_Sync");
    if (!sync) return std::nullopt;
    return panasonicEventFromRawValue(sync.text());
}

PanasonicEventRequest PanasonicEventRequest::read(const QByteArray& received) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) return {received.size() > maximumLength ? State::refused : State::incomplete, std::nullopt};
    const QByteArray headerBlock = received.left(end);
    const QString header = QString::fromUtf8(headerBlock);
    // Decoding replaces invalid bytes, so encoding again gives different bytes unless the header
    // was valid UTF-8.
    if (header.toUtf8() != headerBlock) return {State::ignored, std::nullopt};  // not UTF-8
    std::optional<QString> lengthText;
    for (const QString& line : header.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        // A repeated header overwrites the earlier one: the last Content-Length counts.
        if (line.left(colon).toLower().trimmed() == QLatin1String("content-length")) lengthText = line.mid(colon + 1).trimmed();
    }
    const auto length = lengthText ? PanasonicInterop::signedDecimalInteger(*lengthText) : std::nullopt;
    if (!length) return {State::ignored, std::nullopt};
    if (*length < 0 || *length > maximumLength) return {State::refused, std::nullopt};
    const QByteArray body = received.mid(end + 4);
    // With the blank line at byte 120 and a length of 200, at least 324 bytes are needed.
    if (body.size() < *length) return {State::incomplete, std::nullopt};
    // Complete speaks of the length only; the event is still empty when the body holds no known
    // word.
    return {State::complete, eventFromBody(body)};
}

}  // namespace TarnwellCore
