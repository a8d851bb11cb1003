#pragma once
// QR code images of links: the code, the code recoloured on a transparent
// ground, and the code stamped into a corner of a print.

#include "platform/imaging/Image.h"

#include <QColor>
#include <QString>
#include <optional>

namespace tolva {

class DeviceSettings;

class QRCode {
public:
    // Black on white, 12 pixels a module; none (with a log line) for text
    // that is not ASCII or does not fit.
    static std::optional<platform::Image> image(const QString& text);
    // The modules in color on a transparent ground; none for an empty code.
    static std::optional<platform::Image> tintedQRCode(const platform::Image& code, const QColor& color);
    // The print with the code 200x200 framed in white (224x224), 40 from the
    // bottom and from the side the device settings choose; settings null
    // means not loaded yet (right). Without a stamp, the print itself.
    static platform::Image withPrintQRCode(const platform::Image& print, const platform::Image& code,
                                           const DeviceSettings* settings);
};

}  // namespace tolva
