#pragma once
// What zbar reads as QR codes in a picture, laid on white with a wide quiet
// zone (tests only).

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <vector>
#include <zbar.h>

namespace testsupport {

inline QStringList decodedQRTexts(const QImage& picture) {
    QImage canvas(picture.width() + 96, picture.height() + 96, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.drawImage(48, 48, picture);
    }
    const QImage gray = canvas.convertToFormat(QImage::Format_Grayscale8);
    std::vector<uchar> pixels;
    for (int y = 0; y < gray.height(); ++y)
        pixels.insert(pixels.end(), gray.constScanLine(y), gray.constScanLine(y) + gray.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(gray.width(), gray.height(), "Y800", pixels.data(), pixels.size());
    scanner.scan(image);
    QStringList texts;
    for (auto s = image.symbol_begin(); s != image.symbol_end(); ++s) texts << QString::fromStdString(s->get_data());
    return texts;
}

}  // namespace testsupport
