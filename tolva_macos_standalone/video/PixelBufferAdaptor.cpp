/*
 * Lends out one reusable image to draw frames into and passes finished images with their times to
 * a movie writer. The image is made on the first request and the same pointer comes back each
 * time, so old pixels stay until fillPixelBufferFromImage() clears them.
 */
#include "video/PixelBufferAdaptor.h"

#include "support/WLog.h"
#include "platform/media/MovieWriter.h"

#include <QPainter>

namespace tolva {

PixelBufferAdaptor::PixelBufferAdaptor(platform::MovieWriter* writer, QSize size) : writer_(writer), size_(size) {}

QImage* PixelBufferAdaptor::pixelBufferFromPool() {
    if (size_.isEmpty())
        return nullptr;
    if (buffer_.isNull()) {
        buffer_ = QImage(size_, QImage::Format_ARGB32_Premultiplied);
        if (buffer_.isNull())
            return nullptr;
        buffer_.fill(Qt::transparent);
    }
    return &buffer_;
}

bool PixelBufferAdaptor::append(const QImage& buffer, double seconds) {
    // Without a writer this answers false, the same as a failed append.
    return writer_ && writer_->appendImage(buffer, seconds);
}

bool fillPixelBufferFromImage(QImage& buffer, const QImage& picture) {
    const int w = buffer.width(), h = buffer.height();
    if (w != picture.width() || h != picture.height()) {
        WLog(QStringLiteral("CVPixelBuffer fillPixelBufferFromImage: ERROR, image had wrong dimensions: buffer w=") +
             QString::number(w) + QStringLiteral(" h=") + QString::number(h) + QStringLiteral(", image w=") +
             QString::number(double(picture.width()), 'f', 1) + QStringLiteral(" h=") +
             QString::number(double(picture.height()), 'f', 1));
        return false;
    }
    buffer.fill(Qt::transparent);
    if (picture.isNull())
        return true;
    QPainter painter(&buffer);
    // Source mode copies the picture's pixels with their alpha in place of blending them over the
    // buffer.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, picture);
    return true;
}

}  // namespace tolva
