#pragma once
// QR codes read back with zbar (tests only).
#include <QImage>
#include <QStringList>
#include <vector>
#include <zbar.h>

// The texts of the QR codes zbar finds in the picture.
inline QStringList decodedQRCodes(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    std::vector<uchar> pixels;
    for (int y = 0; y < gray.height(); ++y) pixels.insert(pixels.end(), gray.constScanLine(y), gray.constScanLine(y) + gray.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(gray.width(), gray.height(), "Y800", pixels.data(), pixels.size());
    scanner.scan(image);
    QStringList texts;
    for (auto s = image.symbol_begin(); s != image.symbol_end(); ++s) texts << QString::fromStdString(s->get_data());
    return texts;
}
