#pragma once
// How far apart two pictures of one size are, for tests that compare what
// is shown or made with what is expected.

#include <QImage>
#include <cstdlib>

namespace tolva {

// Mean absolute difference per channel (0 to 255), alpha ignored.
inline double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(px[col]) - qRed(py[col])) + std::abs(qGreen(px[col]) - qGreen(py[col])) +
                   std::abs(qBlue(px[col]) - qBlue(py[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace tolva
