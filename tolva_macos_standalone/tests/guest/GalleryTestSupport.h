#pragma once
// What the gallery and sharing-station tests share: a JPEG of a plain
// colour, and the station's event "e1" of tenant "t1" and gallery "g1".
#include "model/Event.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace gallerytest {

inline QByteArray jpeg(QSize size, QColor color = Qt::blue) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

inline tolva::Event stationEvent(std::optional<QString> tenant = QStringLiteral("t1")) {
    tolva::Event e;
    e.id = "e1";
    e.tenantId = std::move(tenant);
    e.galleryId = "g1";
    return e;
}

}  // namespace gallerytest
