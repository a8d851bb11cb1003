#pragma once
// The colour an icon is drawn in, for tests of tinted icons.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <cstdlib>

namespace icontint {

struct Ink {
    int inked = 0;    // pixels drawn (nearly opaque)
    int inColour = 0; // of those, the ones near the colour
};

inline Ink inkOf(const QIcon& icon, const QColor& colour, QSize size = QSize(60, 60)) {
    Ink ink;
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() < 200) continue;
            ++ink.inked;
            if (std::abs(p.red() - colour.red()) < 30 && std::abs(p.green() - colour.green()) < 30 &&
                std::abs(p.blue() - colour.blue()) < 30)
                ++ink.inColour;
        }
    return ink;
}

}  // namespace icontint
