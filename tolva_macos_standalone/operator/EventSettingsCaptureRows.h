#pragma once
// Row icons of the capture page: an image of the program's pictures, or
// that image drawn in the settings' grey when tinted.

#include "widgets/StyleHelpers.h"
#include "support/AssetImages.h"

#include <QImage>
#include <QPainter>

namespace tolva::capturerows {

inline QImage icon(const QString& name, bool tinted) {
    QImage image = assetImage(name);
    if (!tinted || image.isNull()) return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), surfaceColors().grey178);
    return image;
}

}  // namespace tolva::capturerows
