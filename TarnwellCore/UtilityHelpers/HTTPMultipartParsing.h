#pragma once
// The parts of a multipart HTTP body, as the legacy PowerShot camera sends
// them: each part needs a Content-Type and a Content-Length equal to its
// body's size exactly, else it is dropped.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace TarnwellCore {

class HTTPMultipartParsing {
public:
    struct Part {
        QString contentType;
        QByteArray body;
        bool operator==(const Part&) const = default;
    };

    // None when no part survives.
    static std::optional<QList<Part>> parts(const QByteArray& body, const QString& boundary);
    // The "boundary" parameter of a Content-Type value; none without one.
    static std::optional<QString> boundaryFromContentType(const QString& contentType);
};

}  // namespace TarnwellCore
