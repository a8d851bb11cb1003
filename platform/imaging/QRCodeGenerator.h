#pragma once
// QR codes through libqrencode: one pixel a module, black on white, with a
// one-module quiet zone, error correction level M.

#include <QByteArray>
#include <QImage>
#include <optional>

namespace platform {

// None when the message is empty or does not fit a QR code.
std::optional<QImage> qrCodeBitmap(const QByteArray& message);

}  // namespace platform
