/*
 * Encodes the bytes as a QR code and paints its dark modules as black pixels on a white bitmap.
 */
#include "platform/imaging/QRCodeGenerator.h"

#include <memory>
#include <qrencode.h>

namespace platform {

std::optional<QImage> qrCodeBitmap(const QByteArray& message) {
    if (message.isEmpty()) return std::nullopt;
    // Version 0 lets the library choose the smallest symbol that fits.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(message.size()), reinterpret_cast<const unsigned char*>(message.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    // A 21-module symbol gives a side of 23 pixels.
    const int modules = code->width, quiet = 1, side = modules + 2 * quiet;
    QImage out(side, side, QImage::Format_RGB32);
    if (out.isNull()) return std::nullopt;
    out.fill(Qt::white);
    // Only the lowest bit of a module's byte tells dark from light.
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1) out.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
    return out;
}

}  // namespace platform
