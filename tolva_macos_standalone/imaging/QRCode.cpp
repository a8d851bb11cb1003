/*
 * Makes a QR bitmap from text, recolours a code, and composites a code onto a print. The functions
 * keep no state between calls: the result of image() can go to tintedQRCode() or
 * withPrintQRCode(), which both accept any image.
 */
#include "imaging/QRCode.h"

#include "support/ImageHelpers.h"
#include "support/WLog.h"
#include "imaging/PrintQRCodePosition.h"
#include "model/DeviceSettings.h"
#include "platform/imaging/QRCodeGenerator.h"

#include <cmath>

namespace tolva {

namespace {
constexpr int moduleScale = 12;
constexpr double stampSide = 200, stampMargin = 12, stampInset = 40;

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return true;
}
}  // namespace

std::optional<platform::Image> QRCode::image(const QString& text) {
    // Checked before toLatin1(), which would replace characters it cannot represent and so encode
    // a different text.
    if (!isAscii(text)) {
        WLog(QStringLiteral("QRCode: could not enocode string in ascii: ") + text);
        return std::nullopt;
    }
    auto bitmap = platform::qrCodeBitmap(text.toLatin1());
    if (!bitmap) {
        WLog(QStringLiteral("QRCode: could not make a code of: ") + text);
        return std::nullopt;
    }
    // Whole modules: no smoothing between them.
    return platform::Image(bitmap->scaled(bitmap->size() * moduleScale, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

std::optional<platform::Image> QRCode::tintedQRCode(const platform::Image& code, const QColor& color) {
    const QColor c = color.toRgb();
    const int r = c.red(), g = c.green(), b = c.blue(), a = c.alpha();
    // Dark modules become the colour, the light ground transparent.
    return code.applyingRowKernel([=](QRgb* row, int count) {
        for (int i = 0; i < count; ++i) {
            const QRgb p = row[i];
            // Opaque black gives coverage 255 and takes the colour's full alpha; opaque white
            // gives 0. An opaque grey of 55 gives 200, so a colour with alpha 128 ends at 128 *
            // 200 / 255 = 100.
            const int coverage = 255 - qGray(p) * qAlpha(p) / 255;
            row[i] = qRgba(r, g, b, a * coverage / 255);
        }
    });
}

platform::Image QRCode::withPrintQRCode(const platform::Image& print, const platform::Image& code,
                                        const DeviceSettings* settings) {
    const QRectF codeExtent = code.extent();
    // An infinite or empty extent has no usable size to divide by below.
    if (code.isInfinite() || code.isEmpty()) return print;
    // Right holds only while settings is null. Loaded settings with a missing or unknown position
    // give no side, and so no stamp.
    std::optional<PrintQRCodePosition> side = PrintQRCodePosition::right;
    if (settings) {
        side = settings->_printQRCodePosition
                   ? platform::fromRawValue<PrintQRCodePosition>(*settings->_printQRCodePosition)
                   : std::nullopt;
    }
    if (!side || *side == PrintQRCodePosition::off) return print;
    const platform::Image scaledCode = code.translated(-codeExtent.x(), -codeExtent.y())
                                           .scaled(stampSide / codeExtent.width(), stampSide / codeExtent.height());
    const platform::Image framed = padded(scaledCode, stampMargin, Qt::white);
    const QRectF framedExtent = framed.extent();
    // For a print 1200 wide, the right stamp starts at 1200 - 224 - 40 = 936. The translation
    // below subtracts the frame's own origin, so its corner lands there wherever padding left it.
    const double x = *side == PrintQRCodePosition::left
                         ? stampInset
                         : print.extent().width() - framedExtent.width() - stampInset;
    return framed.translated(x - framedExtent.x(), stampInset - framedExtent.y()).compositedOver(print);
}

}  // namespace tolva
