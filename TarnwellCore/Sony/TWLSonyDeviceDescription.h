#pragma once
// The fields of a Sony camera's UPnP device description that the library
// reads, found by local name (any namespace prefix). Read with libxml2
// without network or entity loading, and only up to a size.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <optional>

namespace TarnwellCore {

struct TWLSonyDeviceDescription {
    static constexpr qsizetype maximumLength = 1 << 20;

    QString friendlyName, manufacturer, udn, version;
    // Service type to its action-list URL with the type appended.
    QHash<QString, QUrl> serviceURLsByType;

    // None when the bytes are not XML (or too long).
    static std::optional<TWLSonyDeviceDescription> parse(const QByteArray& xml);
};

}  // namespace TarnwellCore
