#pragma once
// A Panasonic camera's event push as bytes: the HTTP request (only its
// Content-Length and body matter) and the event word of its property set.

#include <QByteArray>
#include <QString>
#include <optional>

namespace TarnwellCore {

enum class PanasonicEvent { busy, menuUpdateRequired, lensUpdateRequired, lensAttached, modeSwitchedToRec, modeSwitchedToPlay };

QString rawValue(PanasonicEvent event);
// Exact event words only ("update", "lens_Atta", ...).
std::optional<PanasonicEvent> panasonicEventFromRawValue(const QString& word);

// What the bytes of one connection amount to so far.
struct PanasonicEventRequest {
    static constexpr qint64 maximumLength = 64 * 1024;
    enum class State { incomplete, ignored, refused, complete };

    // Ignored: header not UTF-8, no or unreadable Content-Length. Refused: a
    // negative length, or more than maximumLength bytes.
    static PanasonicEventRequest read(const QByteArray& received);
    // The event word of the first property's "X_Panasonic_Cam_Sync".
    static std::optional<PanasonicEvent> eventFromBody(const QByteArray& body);

    State state = State::incomplete;
    std::optional<PanasonicEvent> event;  // when complete
};

}  // namespace TarnwellCore
